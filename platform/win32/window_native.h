// win32/window_native.h - the window layer over real Windows windows.
//
// The ce:: window calls are the Windows calls of the same names: dialogs
// from the program's windres-compiled templates, the common controls'
// progress bar, Windows' own message queues and timers. What this layer
// adds is what a person would see, written to run/ui.log exactly as the
// host backend writes it (core/window_uilog.cpp): every window made through
// ce:: (a dialog and its controls, or CreateWindowExW) is watched by a
// procedure of ours placed under the program's own (window_watch.cpp),
// which reports text, visibility, progress and destruction after Windows
// has carried them out.
//
// Include after every ce/ and host/ header (it brings <windows.h>).
//
// May contain: declarations of the Windows backend, seen only by platform/win32/ and its own tests.
#pragma once

#include <optional>
#include <string>

#include "ce/window.h"
#include "core/window_events.h"
#include "win32/native.h"

namespace ce::win32 {

// ce::HWND and Windows' HWND are the same handle under two type names.
inline ::HWND Native(ce::HWND h) { return reinterpret_cast<::HWND>(h); }
inline ce::HWND Ours(::HWND h) { return reinterpret_cast<ce::HWND>(h); }

// The two message structures hold the same fields.
inline ::MSG ToNative(const ce::MSG& m) {
  ::MSG n{};
  n.hwnd = Native(m.hwnd);
  n.message = m.message;
  n.wParam = m.wParam;
  n.lParam = m.lParam;
  n.time = m.time;
  n.pt = ::POINT{m.pt.x, m.pt.y};
  return n;
}
inline ce::MSG FromNative(const ::MSG& n) {
  return ce::MSG{Ours(n.hwnd), n.message, n.wParam, n.lParam, static_cast<ce::DWORD>(n.time),
                 ce::POINT{static_cast<ce::LONG>(n.pt.x), static_cast<ce::LONG>(n.pt.y)}};
}

// The program's module: resources, window classes and dialogs live there
// (the class library's instance handle is a token without meaning here).
::HINSTANCE Module();
// Registers the common controls' classes once (the progress bar).
void EnsureCommonControls();
// Copies Windows' last error into the layer's (ce::GetLastError); `fallback`
// when Windows gave none.
void KeepLastError(DWORD fallback);

// ---- watched windows (window_watch.cpp) ----------------------------------------
struct WatchStart {
  bool dialog = false;      // made from a dialog template
  std::u16string name;      // dialog: the template's name ("102"); else the first title
};
// Places the watching procedure above the window's current one (a program
// that subclasses the window later comes above ours) and records its state
// (visibility, a progress bar's range and position). A top-level
// window also gets this unit's tag, so that FindWindowW of the unit's
// programs finds it.
void Watch(::HWND h, const WatchStart& start);
// A dialog and all its controls, in template order; then reports their
// creation as the host does (the dialog first).
void WatchDialog(::HWND dialog, const std::u16string& name);
// Records EndDialog's result; true the first time (the end is reported).
bool MarkEnded(::HWND dialog, INT_PTR result);
// DestroyWindow is under way (or failed: false again).
void MarkDestroying(::HWND h, bool destroying);
// Compares the window's own visibility with the one last reported, and
// reports a change.
void SyncVisibility(::HWND h);
// The ui.log event of a watched window as it is now.
std::optional<host::WindowEvent> MakeEvent(host::WindowEvent::Kind kind, ::HWND h);
void Report(host::WindowEvent::Kind kind, ::HWND h);

// The window property that holds the unit's tag on its top-level windows.
inline constexpr const wchar_t* kUnitProperty = L"QzUnitImage";
// This process's tag as the property's value (never 0).
::HANDLE UnitTagValue();

}  // namespace ce::win32
