// host/window_remote.h - the seam to the windows of the unit's other processes.
//
// FindWindowW, SendMessageW, PostMessageW and IsWindow look in this process
// first. When a cross-process half is installed, a window they do not know
// is asked of it: it publishes this process's top-level windows in run/
// (as a window listener, host/window_events.h), finds the others' there and
// carries messages to them. Handles it gives out are 0x40000000 or above,
// apart from this process's own (host/window_table.h).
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

// Installs the cross-process half (null: this process only). Not owned.
void SetRemoteWindows(RemoteWindows* remote);
RemoteWindows* GetRemoteWindows();

}  // namespace ce::host
