// core/lasterror.cpp - the thread's last-error code.
#include "ce/errors.h"

namespace ce {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }

}  // namespace ce
