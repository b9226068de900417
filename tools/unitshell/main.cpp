// unitshell - the unit's shell program, simulated.
//
// On the unit, the shell owns a top-level window titled "Launcher
// application"; the updater sends it message 0x8077 and expects it to be
// gone a second later. unitshell stands for that program in a simulated
// boot: it runs on the unit image named by UNIT_ROOT like the device
// programs, creates the window and serves its messages until it is ended.
// unit.ini decides what it does:
//   [shell] present = yes | no          no: no window at all, exit 0 at once
//   [shell] close_request = close | ignore
//                                       close: 0x8077 destroys the window and
//                                       the program stays, idle, as a shell
//                                       does; ignore: the window stays
// It ends cleanly (exit 0, its window withdrawn) on SIGTERM, SIGINT or
// SIGHUP, and with the WM_QUIT code when a WM_QUIT reaches it. What it does
// goes to run/trace.log as "shell: ..." lines; its window's life to
// run/ui.log. Exit code 70 when the unit image cannot be used.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <thread>

#include "ce/crt.h"
#include "ce/device.h"
#include "ce/window.h"
#include "core/image.h"
#include "core/trace.h"
#include "sim/profile.h"

using namespace ce;

namespace {

constexpr int kExitSoftware = 70;        // the unit image cannot be used (as the device programs)
constexpr UINT kCloseRequest = 0x8077;   // WM_APP + 0x77: the updater's request
const WCHAR kClassName[] = u"QZShell";
const WCHAR kTitle[] = u"Launcher application";

bool gClosesOnRequest = true;  // unit.ini [shell] close_request

LRESULT ShellProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kCloseRequest) {
    if (gClosesOnRequest) {
      host::Trace("shell: close request 0x8077 -> closed");
      DestroyWindow(hwnd);
    } else {
      host::Trace("shell: close request 0x8077 -> ignored");
    }
    return 0;
  }
  // WM_DESTROY ends nothing: the shell runs on without its window.
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Waits for a stop signal (blocked in every thread) and ends the program.
void WaitForStop(sigset_t stop, HWND window) {
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
  host::Trace(std::string("shell: ") + name + " -> ended");
  if (IsWindow(window)) SendMessageW(window, WM_CLOSE, 0, 0);  // on the window's thread
  ce::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The unit's shell program, simulated: owns the window \"Launcher application\"\n"
               "that the updater asks to close with message 0x8077.",
               "unitshell"};
  app.set_version_flag("--version", std::string("unitshell ") + QZ_VERSION);
  app.footer(
      "Runs on the unit image named by UNIT_ROOT (default ./unit), in the background of a\n"
      "simulated boot, until it is ended (SIGTERM, SIGINT, SIGHUP: exit 0).\n"
      "unit.ini:\n"
      "  [shell] present = yes | no            no: no window, exit 0 at once\n"
      "  [shell] close_request = close | ignore  what message 0x8077 does to the window\n"
      "            (close: the window goes, the program stays; ignore: the window stays)\n"
      "Records: run/trace.log (\"shell: ...\" lines), run/ui.log (the window).\n"
      "Exit codes: 0 ended, 70 the unit image cannot be used.");
  CLI11_PARSE(app, argc, argv);

  // Blocked before any thread starts, so that every thread inherits it and
  // only WaitForStop takes the signals.
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, sig);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    host::StartUnit("unitshell");
  } catch (const std::exception& e) {  // ImageError: the file and line at fault
    std::fprintf(stderr, "unitshell: %s\n", e.what());
    return kExitSoftware;
  }
  const sim::Profile& profile = sim::GetProfile();
  if (!profile.shellPresent) {
    host::Trace("shell: not present (unit.ini [shell] present = no)");
    return 0;
  }
  gClosesOnRequest = profile.shellClosesOnRequest;

  WNDCLASSW wc{};
  wc.lpfnWndProc = &ShellProc;
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, kClassName, kTitle, WS_POPUP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "unitshell: cannot create the window (error %u)\n", static_cast<unsigned>(GetLastError()));
    return kExitSoftware;
  }
  ShowWindow(window, SW_SHOW);
  host::Trace(std::string("shell: window \"Launcher application\" shown, close_request ") +
              (gClosesOnRequest ? "close" : "ignore"));
  std::thread(WaitForStop, stop, window).detach();

  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  int code = got == 0 ? static_cast<int>(msg.wParam) : 0;
  host::Trace("shell: WM_QUIT -> ended " + std::to_string(code));
  if (IsWindow(window)) DestroyWindow(window);
  ce::exit(code);  // the signal thread is still waiting: no static destructors under it
}
