// posix/screen.cpp - drawing the dialogs on stderr and reading stdin.
//
// A dialog's change draws its box again over its last drawing when that
// drawing is still the last thing on the terminal; once anything else was
// written there (a message box, a note, another program's dialog, a line
// unitsim prints), the next drawing goes below it, so nothing printed in
// between is lost. Every program of a boot writes on one terminal, so
// which drawing came last is kept in a small file shared by all of them
// (the terminal's ledger, in the temporary folder, named after the
// terminal and the session) and written under its lock.
// While a child process started with this terminal runs, the reader leaves
// the typed lines to it (posix/process_table.h).
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "ce/text.h"
#include "core/image.h"
#include "posix/process_table.h"
#include "core/screen.h"
#include "core/trace.h"
#include "core/window_events.h"

namespace ce::host {

namespace {

// What the ledger holds: the drawing written last on the terminal, when
// it was a dialog's, and how many terminal rows it took.
struct LastDrawing {
  std::int64_t pid = 0;     // 0: the last thing written was no dialog's drawing
  std::uint64_t dialog = 0;  // its window handle
  std::int64_t rows = 0;     // rows from its first line down to the cursor
};

struct Screen {
  std::mutex lock;
  int ledger = -1;            // the terminal's ledger file, -1 when there is none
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

// The ledger of the terminal on stderr: opened once, -1 when it cannot be.
int OpenLedger() {
  struct stat tty {};
  if (::fstat(2, &tty) != 0) return -1;
  const char* tmp = std::getenv("TMPDIR");
  std::string path = tmp && *tmp ? tmp : "/tmp";
  char name[96];
  std::snprintf(name, sizeof name, "/qz-screen-%ld-%llx-%ld", static_cast<long>(::getuid()),
                static_cast<unsigned long long>(tty.st_rdev), static_cast<long>(::getsid(0)));
  path += name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat own {};
  if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

LastDrawing ReadLedger(int fd) {
  LastDrawing last;
  if (::pread(fd, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) return {};
  return last;
}

void WriteLedger(int fd, const LastDrawing& last) {
  if (::pwrite(fd, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) {
    // A ledger that cannot be written must not be trusted: the next drawing
    // then goes below.
    static const LastDrawing none;
    (void)::pwrite(fd, &none, sizeof none, 0);
  }
}

// Holds the ledger's lock (between processes) while it lives.
class LedgerLock {
 public:
  explicit LedgerLock(int fd) : fd_(fd) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~LedgerLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  LedgerLock(const LedgerLock&) = delete;
  LedgerLock& operator=(const LedgerLock&) = delete;

 private:
  int fd_;
};

// Terminal rows the text takes from the cursor at a line's start: a line
// wider than the terminal goes on in the next row.
std::int64_t RowsOf(const std::string& text) {
  winsize size{};
  const int width = ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  std::int64_t rows = 0;
  int columns = 0;
  const std::u32string points = CodePoints(FromUtf8(text));
  for (char32_t c : points) {
    if (c == U'\n') {
      rows += width > 0 && columns > width ? (columns + width - 1) / width : 1;
      columns = 0;
      continue;
    }
    columns += CharColumns(c);
  }
  return rows;
}

// Writes something that is no dialog's drawing: whatever comes next goes
// below it.
void WriteOther(Screen& s, const std::string& text) {
  LedgerLock held(s.ledger);
  WriteAll(2, text);
  if (s.ledger >= 0) WriteLedger(s.ledger, {});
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
    if (std::memchr(buf, '\n', static_cast<size_t>(n))) {
      // The terminal echoed the line end: the cursor is no longer below the
      // last drawing.
      const int ledger = screen().ledger;
      LedgerLock held(ledger);
      if (ledger >= 0) WriteLedger(ledger, {});
    }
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
    if (s.enabled) s.ledger = OpenLedger();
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
  if (Enabled(s)) WriteOther(s, text);
}

void ScreenNote(const std::string& text) {
  Screen& s = screen();
  std::lock_guard g(s.lock);
  if (Enabled(s)) WriteOther(s, text);
  else WriteAll(2, text);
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
      WriteOther(s, "\n" + Label(e) + (e.kind == WindowEvent::kHidden ? ": hidden\n" : ": closed\n"));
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
  std::string frame = Label(e) + "\n";
  for (const std::string& line : DrawDialog(*d)) frame += line + "\n";
  if (s.input && (d->exStyle & WS_EX_CAPTIONOKBTN)) frame += "(Enter: OK, Esc Enter: Cancel)\n";

  // Over its last drawing when nothing was written after it: up to its
  // first row, the rest of the screen cleared, drawn again.
  LedgerLock held(s.ledger);
  const LastDrawing last = s.ledger >= 0 ? ReadLedger(s.ledger) : LastDrawing{};
  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.top));
  const bool over = last.pid == ::getpid() && last.dialog == handle && last.rows > 0;
  WriteAll(2, (over ? "\r\x1b[" + std::to_string(last.rows) + "A\x1b[J" : std::string("\n")) + frame);
  if (s.ledger >= 0) WriteLedger(s.ledger, {::getpid(), handle, RowsOf(frame)});
}

}  // namespace ce::host
