// win32/syscalls.cpp - core/system_calls.h on Windows: this backend
// makes its Windows calls directly, without a table, so no entry can be
// replaced.
//
// May contain: nothing of the system; it only answers for the table.
#include "core/system_calls.h"

namespace ce::host {

bool SetSystemCall(std::string_view, SystemCall) { return false; }
SystemCall RealSystemCall(std::string_view) { return nullptr; }
void ResetSystemCalls() {}

}  // namespace ce::host
