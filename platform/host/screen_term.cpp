// host/screen_term.cpp - drawing the dialogs on stderr and reading stdin.
//
// A scrolling terminal is assumed: every change prints the whole box again
// below the last one (so nothing the programs print in between is lost).
// While a child process started with this terminal runs, the reader leaves
// the typed lines to it (host/process_table.h).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ce/text.h"
#include "host/image.h"
#include "host/process_table.h"
#include "host/screen.h"
#include "host/trace.h"
#include "host/window_events.h"

namespace ce::host {

namespace {

struct Screen {
  std::mutex lock;
  bool decided = false;       // the checks below were made
  bool enabled = false;       // stderr is a terminal and UNIT_SCREEN is not off
  bool input = false;         // stdin is a terminal too
  bool reading = false;       // the reader thread runs
  std::vector<HWND> shown;    // visible dialogs, the last shown last
  std::vector<std::pair<int, LineTaker>> takers;  // message boxes waiting, the last pushed last
  int nextTaker = 1;          // id of the next taker
};

Screen& screen() {
  static Screen* s = new Screen;  // the reader thread outlives static destruction
  return *s;
}

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string Label(const WindowEvent& e) {
  return ProgramName() + "[" + std::to_string(::getpid()) + "] dialog " + ToUtf8(e.topName);
}

// Lines typed on the terminal answer the message box shown last, or become
// the caption's OK (or, with Escape, Cancel) of the dialog shown last.
void ReadTerminal() {
  std::string line;
  char buf[256];
  for (;;) {
    // Poll first so that a child that holds the terminal gets its input.
    pollfd in{0, POLLIN, 0};
    int ready = ::poll(&in, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0 || ChildHoldsTerminal()) continue;
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      std::string typed;
      typed.swap(line);
      if (!typed.empty() && typed.back() == '\r') typed.pop_back();
      int command = typed.find('\x1b') != std::string::npos ? IDCANCEL : IDOK;
      HWND target;
      LineTaker taker;
      {
        Screen& s = screen();
        std::lock_guard g(s.lock);
        target = s.shown.empty() ? nullptr : s.shown.back();
        if (!s.takers.empty()) taker = s.takers.back().second;
      }
      if (taker) {
        taker(typed);
        continue;
      }
      if (!target) continue;
      Trace(std::string("terminal: ") + (command == IDOK ? "IDOK" : "IDCANCEL"));
      PostMessageW(target, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), 0), 0);
    }
  }
}

bool Enabled(Screen& s) {
  if (!s.decided) {
    s.decided = true;
    const char* setting = std::getenv("UNIT_SCREEN");
    bool off = setting && std::strcmp(setting, "off") == 0;
    s.enabled = !off && ::isatty(2);
    s.input = s.enabled && ::isatty(0);
  }
  return s.enabled;
}

void StartReader(Screen& s) {
  if (s.input && !s.reading) {
    s.reading = true;
    std::thread(ReadTerminal).detach();
  }
}

}  // namespace

bool ScreenEnabled() {
  Screen& s = screen();
  std::lock_guard g(s.lock);
  return Enabled(s);
}

bool ScreenInput() {
  Screen& s = screen();
  std::lock_guard g(s.lock);
  return Enabled(s) && s.input;
}

void ScreenWrite(const std::string& text) {
  Screen& s = screen();
  std::lock_guard g(s.lock);
  if (Enabled(s)) WriteAll(2, text);
}

int PushLineTaker(LineTaker taker) {
  Screen& s = screen();
  std::lock_guard g(s.lock);
  Enabled(s);
  int id = s.nextTaker++;
  s.takers.emplace_back(id, std::move(taker));
  StartReader(s);
  return id;
}

void PopLineTaker(int id) {
  Screen& s = screen();
  std::lock_guard g(s.lock);
  std::erase_if(s.takers, [id](const auto& t) { return t.first == id; });
}

void ScreenRecord(const WindowEvent& e) {
  if (!e.dialog || e.kind == WindowEvent::kEnded) return;
  Screen& s = screen();
  std::lock_guard g(s.lock);
  if (!Enabled(s)) return;
  bool listed = std::find(s.shown.begin(), s.shown.end(), e.top) != s.shown.end();

  if (!e.control && (e.kind == WindowEvent::kHidden || e.kind == WindowEvent::kDestroyed)) {
    if (listed) {
      std::erase(s.shown, e.top);
      WriteAll(2, "\n" + Label(e) + (e.kind == WindowEvent::kHidden ? ": hidden\n" : ": closed\n"));
    }
    return;
  }
  if (!e.control && e.kind == WindowEvent::kShown) {
    if (!listed) s.shown.push_back(e.top);
    listed = true;
    StartReader(s);
  }
  if (!listed) return;  // not on screen: drawn when it is shown

  std::optional<ScreenDialog> d = ScreenOf(e.top);
  if (!d) return;
  std::string frame = "\n" + Label(e) + "\n";
  for (const std::string& line : DrawDialog(*d)) frame += line + "\n";
  if (s.input && (d->exStyle & WS_EX_CAPTIONOKBTN)) frame += "(Enter: OK, Esc Enter: Cancel)\n";
  WriteAll(2, frame);
}

}  // namespace ce::host
