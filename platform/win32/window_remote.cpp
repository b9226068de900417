// win32/window_remote.cpp - the cross-process half of the window calls.
//
// The Windows build does not publish its windows through run/ as the host
// does: when its dialogs become real windows, FindWindowW and SendMessageW
// reach other processes through Windows itself. Until then each process
// sees its own windows only, unless a test installs a half of its own.
#include "host/window_remote.h"

#include <atomic>

#include "host/window_events.h"

namespace ce::host {

namespace {

std::atomic<RemoteWindows*> gInstalled{nullptr};  // SetRemoteWindows's half

}  // namespace

void SetRemoteWindows(RemoteWindows* remote) { gInstalled = remote; }
RemoteWindows* GetRemoteWindows() { return gInstalled.load(); }
void RemoteRecord(const WindowEvent&) {}
void WithdrawWindows() {}

}  // namespace ce::host
