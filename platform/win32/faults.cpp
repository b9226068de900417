// win32/faults.cpp - fault injection is not in the Windows build yet.
//
// The host backend injects faults through its table of POSIX calls; this
// backend makes Windows calls directly. A setting that asks for faults is
// refused at start rather than ignored, so that no test believes it swept
// calls that were never counted.
#include "core/faults.h"

#include <cstdlib>

#include "core/image.h"

namespace ce::host {

void ConfigureFaultsFromSetting() {
  const char* text = std::getenv("UNIT_FAULT");
  if (text && *text)
    throw ImageError(std::string("UNIT_FAULT=") + text +
                     ": fault injection is not available in the Windows build");
}

bool FaultHits(FaultOp) { return false; }

}  // namespace ce::host
