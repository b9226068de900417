// core/window_remote.h - the seam to the windows of the unit's other processes.
//
// FindWindowW, SendMessageW, PostMessageW and IsWindow look in this process
// first. A window they do not know is asked of the cross-process half: it
// publishes this process's top-level windows in run/ (as a window listener,
// core/window_events.h), finds the others' there and carries messages to
// them. Handles it gives out are 0x40000000 or above, apart from this
// process's own (posix/window_table.h).
//
// The built-in half (window_remote.cpp) is on from the start in every
// process of the layer:
//   run/windows/<pid>-<token>.txt   one file per process that has top-level
//                                   windows: one line per window, "<handle
//                                   hex>\t<class>\t<title>" (UTF-8, with \\,
//                                   \t, \n, \r escaped); rewritten whole on
//                                   each change, removed with the last window
//                                   and when the process exits by ce::exit,
//                                   ExitProcess or from main
//   listener                        a Unix-domain socket in the abstract
//                                   namespace ("qz-windows-<pid>-<token>"; the
//                                   random token tells a reused pid apart),
//                                   which hands each message to the window's
//                                   thread with SendMessageW and answers the
//                                   result. It vanishes with the process, so a
//                                   refused connection means a dead peer: its
//                                   file is removed and its windows are gone.
// Messages go across when their parameters are plain values: WM_USER and
// above, WM_NULL, WM_CLOSE, WM_QUIT, WM_SHOWWINDOW, WM_GETTEXTLENGTH,
// WM_KEYDOWN, WM_CHAR, WM_COMMAND, WM_SYSCOMMAND; WM_SETTEXT and WM_GETTEXT
// (sent only) have their text copied. Any other message fails (0, last
// error ERROR_INVALID_PARAMETER): its pointers mean nothing in the other
// process. A sender waits for the answer without a time limit, as on
// Windows, handling what other threads send to it meanwhile; when the peer
// dies the connection closes and the result is 0. A post is answered even
// when it makes the peer end (WM_QUIT): the peer's exit waits for it.
//
// Trace lines: FindWindowW "<title>" -> found | none (with class "<class>"
// before the title when one is given), SendMessageW remote 0x<msg> ->
// <result>, PostMessageW remote 0x<msg> -> <result>.
#pragma once

#include "ce/window.h"

namespace ce::host {

struct RemoteWindows {
  virtual ~RemoteWindows() = default;
  // A top-level window of another process, or NULL.
  virtual HWND Find(LPCWSTR className, LPCWSTR title) = 0;
  // `h` is a live window of another process.
  virtual bool Exists(HWND h) = 0;
  // Delivers and waits for the result (0 when the window is gone).
  virtual LRESULT Send(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL Post(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Installs another cross-process half (null: this process only; the built-in
// half then neither publishes nor finds). Not owned.
void SetRemoteWindows(RemoteWindows* remote);
// The installed half: the built-in one unless SetRemoteWindows was called.
RemoteWindows* GetRemoteWindows();

// Removes this process's entry from run/windows (the process is ending).
void WithdrawWindows();

}  // namespace ce::host
