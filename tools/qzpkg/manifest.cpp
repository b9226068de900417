// manifest.cpp - `qzpkg manifest`: the manifest text of a package, taken out
// of its scrambled slice and converted from code page 936 to UTF-8.
#include <cstdio>
#include <iostream>

#include "ce/text.h"
#include "commands.h"
#include "package_format.h"

namespace qzpkg {

int Manifest(const ManifestOptions& o) {
  const ManifestSlice slice = ReadManifest(o.package, o.scramble);
  if (!slice.error.empty()) {
    std::cerr << "qzpkg manifest: " << slice.error << '\n';
    return slice.ioError ? kUsage : kProblem;
  }
  const std::string text = ce::ToUtf8(ce::GbkToUtf16(slice.text));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kOk;
}

}  // namespace qzpkg
