// core/fail.h - how a ce:: call fails: the last error set, the call's own
// failure value returned (FALSE, INVALID_HANDLE_VALUE, a null pointer, ...).
#pragma once

#include "ce/errors.h"
#include "ce/types.h"

namespace ce::host {

template <class T = BOOL>
T Fail(DWORD error, T result = FALSE) {
  SetLastError(error);
  return result;
}

}  // namespace ce::host
