// win32/faults.cpp - fault injection in the Windows build: the calls are
// counted inline, just before each Windows call on the unit's files
// (win32/files.cpp, win32/crt.cpp, win32::OpenFaults), so there is nothing
// to switch on or off (the rules and their counting: core/faults.cpp,
// core/faults_armed.cpp).
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "core/faults.h"

namespace ce::host {

void CountFaultCalls(bool) {}

}  // namespace ce::host
