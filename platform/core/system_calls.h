// core/system_calls.h - the backend's system calls, replaced by name.
//
// A backend that reaches its system through a table of calls lets a test
// replace one entry ("write", "statvfs", ...) to make the system fail the
// way a full disk or a pulled card does, and watch what the unit's code
// makes of the Windows error that results. The entries have the system's
// own signatures; the test casts its replacement to SystemCall and back
// (tests/support/system_calls.h does it type-checked). A backend without
// such a table (the Windows one today) refuses every name.
#pragma once

#include <string_view>

namespace ce::host {

using SystemCall = void (*)();

// Replaces the entry `name` with `call`; false when the backend has no
// entry of that name.
bool SetSystemCall(std::string_view name, SystemCall call);

// The real call of the entry `name` (for a replacement that passes calls
// on), or nullptr when there is none.
SystemCall RealSystemCall(std::string_view name);

// Puts every real call back.
void ResetSystemCalls();

}  // namespace ce::host
