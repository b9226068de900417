// posix/window_remote_listener.cpp - this process's side of the built-in
// cross-process window half: its top-level windows published in
// run/windows/, the listener that answers other processes' requests, and
// their withdrawal at exit.
//
// May contain: POSIX socket and thread calls, the window table of this
// process (posix/window_table.h).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ce/errors.h"
#include "core/image.h"
#include "core/trace.h"
#include "core/window_remote.h"
#include "posix/window_remote_wire.h"
#include "posix/window_table.h"

namespace fs = std::filesystem;

namespace ce::host::remote {

namespace {

// A live top-level window of this process; caller holds TableLock().
bool LocalTopLevel(HWND h) {
  Window* w = FindWindowLocked(h);
  return w && !w->destroying && (!w->parent || !(w->style & WS_CHILD));
}

void Serve(int fd);

struct Publication {
  std::mutex lock;        // guards everything below; held while the file is written
  Peer self{0, 0};        // this process (token 0 until the listener runs)
  int listenFd = -1;      // the listener's socket
  fs::path file;          // the file written last ("" when none)
  bool hooked = false;    // the exit handler that withdraws is registered
};

Publication& publication() {
  static Publication* p = new Publication;  // never destroyed: used at exit
  return *p;
}

void AcceptLoop(int listenFd) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      Trace("windows: listener stopped: " + std::string(std::strerror(errno)));
      return;
    }
    // One thread per request: a message that takes its time does not hold
    // up another process's IsWindow.
    try {
      std::thread(Serve, fd).detach();
    } catch (const std::system_error&) {
      ::close(fd);
    }
  }
}

// Starts the listener once; the caller holds the publication's lock.
bool Listen(Publication& p) {
  if (p.listenFd >= 0) return true;
  std::random_device random;
  Peer self{::getpid(), (static_cast<std::uint64_t>(random()) << 32) | random()};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length;
  sockaddr_un address = AddressOf(self, length);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    Trace("windows: cannot listen for other processes: " + std::string(std::strerror(errno)));
    if (fd >= 0) ::close(fd);
    return false;
  }
  try {
    std::thread(AcceptLoop, fd).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    return false;
  }
  p.self = self;
  p.listenFd = fd;
  return true;
}

void WithdrawAtExit() { WithdrawWindows(); }

}  // namespace

void Publish() {
  Publication& p = publication();
  std::lock_guard g(p.lock);  // the list is taken under it: the last writer writes the latest list
  std::vector<Published> list;
  {
    std::lock_guard t(TableLock());
    for (Window* w : TopLevelLocked())
      list.push_back({reinterpret_cast<std::uintptr_t>(w->hwnd), w->className, w->text});
  }
  fs::path dir;
  try {
    dir = Image().run / "windows";
  } catch (const ImageError&) {
    return;  // no unit image: no other processes to show them to
  }
  if (list.empty() && p.file.empty()) return;
  if (!list.empty() && !Listen(p)) return;
  fs::path file = dir / FileNameOf(p.self);
  if (!p.file.empty() && p.file != file) RemoveFile(p.file);  // another unit image since
  if (list.empty()) {
    RemoveFile(file);
    p.file.clear();
    return;
  }
  std::string text = "# " + ProgramName() + " pid " + std::to_string(p.self.pid) + "\n";
  for (const Published& w : list) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(w.local));
    text += std::string(hex) + "\t" + Escape(w.className) + "\t" + Escape(w.title) + "\n";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      Trace("windows: cannot write " + temp.string());
      return;
    }
  }
  fs::rename(temp, file, ec);  // readers see the old list or the new one, whole
  if (ec) {
    Trace("windows: cannot write " + file.string() + ": " + ec.message());
    RemoveFile(temp);
    return;
  }
  p.file = file;
  if (!p.hooked) {
    p.hooked = true;
    std::atexit(&WithdrawAtExit);  // a return from main; the other exits call it directly
  }
}

namespace {

// Held (shared) by each request from its post to its reply, and taken
// whole by WithdrawWindows: a process that ends because of a posted message
// (WM_QUIT, WM_CLOSE) still answers the post first.
std::shared_mutex& Replies() {
  static std::shared_mutex* m = new std::shared_mutex;
  return *m;
}

void Serve(int fd) {
  Socket s(fd);
  Request r;
  if (!ReadAll(fd, &r, sizeof r) || r.magic != kMagic || r.kind < kExists || r.kind > kPost ||
      r.textUnits > kMaxTextUnits)
    return;  // not one of ours: the connection just closes
  std::u16string text(r.textUnits, u'\0');
  if (r.textUnits && !ReadAll(fd, text.data(), text.size() * sizeof(char16_t))) return;
  HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(r.local));
  Reply reply{0, 0, 0};
  std::u16string answer;
  bool live;
  {
    std::lock_guard g(TableLock());
    live = LocalTopLevel(h);
  }
  if (r.kind == kExists) {
    reply.result = live ? 1 : 0;
  } else if (!Carried(r.kind, r.msg)) {
    reply.error = ERROR_INVALID_PARAMETER;
  } else if (!live) {
    reply.error = ERROR_INVALID_WINDOW_HANDLE;
  } else if (r.kind == kPost) {
    std::shared_lock answering(Replies());
    reply.result = PostMessageW(h, r.msg, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam));
    if (!reply.result) reply.error = GetLastError();
    WriteAll(fd, &reply, sizeof reply);
    return;
  } else if (r.msg == WM_SETTEXT) {
    reply.result = SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  } else if (r.msg == WM_GETTEXT) {
    size_t size = std::min<std::uint64_t>(r.wParam, kMaxTextUnits);
    std::u16string buffer(size + 1, u'\0');
    LRESULT n = size ? SendMessageW(h, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buffer.data())) : 0;
    answer.assign(buffer.data(), static_cast<size_t>(std::clamp<LRESULT>(n, 0, static_cast<LRESULT>(size))));
    reply.result = static_cast<LRESULT>(answer.size());
    reply.textUnits = static_cast<std::uint32_t>(answer.size());
  } else {
    reply.result = SendMessageW(h, r.msg, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam));
  }
  if (WriteAll(fd, &reply, sizeof reply) && !answer.empty())
    WriteAll(fd, answer.data(), answer.size() * sizeof(char16_t));
}

}  // namespace

}  // namespace ce::host::remote

namespace ce::host {

using namespace remote;

void WithdrawWindows() {
  std::unique_lock answered(Replies());  // the posts in hand are answered
  Publication& p = publication();
  std::lock_guard g(p.lock);
  if (p.file.empty()) return;
  RemoveFile(p.file);
  p.file.clear();
}

}  // namespace ce::host
