// win32/window_queue.cpp - messages and timers: Windows' own queues.
//
// Timers run on the unit clock as everything that waits does: a period of
// N unit milliseconds asks Windows for N times the time scale in real
// milliseconds. trace.log gets "timer <id> set <unit ms>" and
// "timer <id> killed", as on the host. A message sent or posted to another
// process's window is traced as "SendMessageW remote 0x<msg> -> <result>"
// (or PostMessageW).
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include <chrono>
#include <cstdio>
#include <string>

#include "ce/errors.h"
#include "ce/window.h"
#include "core/clock.h"
#include "core/trace.h"
#include "win32/window_native.h"

namespace ce {

namespace {

using win32::Native;

std::string Hex(UINT msg) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", msg);
  return buf;
}

bool OfAnotherProcess(::HWND h) {
  ::DWORD pid = 0;
  return h && ::GetWindowThreadProcessId(h, &pid) && pid != ::GetCurrentProcessId();
}

// The real period of `unitMs`, in whole milliseconds (at least 1).
UINT RealPeriod(UINT unitMs) {
  const auto real = std::chrono::ceil<std::chrono::milliseconds>(host::RealDuration(unitMs)).count();
  if (real < 1) return 1;
  if (real > 0x7FFFFFFF) return 0x7FFFFFFF;  // USER_TIMER_MAXIMUM
  return static_cast<UINT>(real);
}

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ::HWND h = Native(hwnd);
  if (!::IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const bool remote = OfAnotherProcess(h);
  LRESULT result = ::SendMessageW(h, msg, wParam, lParam);
  if (remote) host::Trace("SendMessageW remote " + Hex(msg) + " -> " + std::to_string(result));
  return result;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ::HWND h = Native(hwnd);
  const bool remote = OfAnotherProcess(h);
  BOOL result = ::PostMessageW(h, msg, wParam, lParam) ? TRUE : FALSE;
  if (!result) win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
  if (remote) host::Trace("PostMessageW remote " + Hex(msg) + " -> " + std::to_string(result));
  return result;
}

void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ::MSG m{};
  BOOL r = ::GetMessageW(&m, Native(hwnd), filterMin, filterMax);
  if (r == -1) {
    win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  *msg = win32::FromNative(m);
  return r ? TRUE : FALSE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::MSG m{};
  if (!::PeekMessageW(&m, Native(hwnd), filterMin, filterMax, removeMsg)) return FALSE;
  *msg = win32::FromNative(m);
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  ::MSG m = win32::ToNative(*msg);
  return ::TranslateMessage(&m) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  ::MSG m = win32::ToNative(*msg);
  return ::DispatchMessageW(&m);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  const UINT elapse = elapseMs < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : elapseMs;
  UINT_PTR result = ::SetTimer(Native(hwnd), id, RealPeriod(elapse), reinterpret_cast<::TIMERPROC>(proc));
  if (!result) {
    win32::KeepLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  host::Trace("timer " + std::to_string(hwnd ? id : result) + " set " + std::to_string(elapseMs));
  return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  if (!::KillTimer(Native(hwnd), id)) {
    win32::KeepLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  host::Trace("timer " + std::to_string(id) + " killed");
  return TRUE;
}

}  // namespace ce
