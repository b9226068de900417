// host/window_remote.cpp - the built-in cross-process window half.
//
// Sections: the wire (requests and replies on a Unix-domain socket), the
// publication of this process's windows and its listener, the handles of
// other processes' windows, the RemoteWindows calls. What lies in run/ and
// which messages go across: host/window_remote.h.
#include "host/window_remote.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "host/image.h"
#include "host/trace.h"
#include "host/window_events.h"
#include "host/window_table.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

// ---- the wire ----------------------------------------------------------------------
// Both ends are processes of one program build on one host: the structures
// travel as they are in memory.

constexpr std::uint32_t kMagic = 0x51574D31;    // "QWM1"
constexpr std::uint32_t kMaxTextUnits = 65536;  // longest text carried either way

enum Kind : std::uint32_t { kExists = 1, kSend = 2, kPost = 3 };

struct Request {
  std::uint32_t magic;      // kMagic
  std::uint32_t kind;       // Kind
  std::uint64_t local;      // the window's handle in its own process
  std::uint32_t msg;        // message
  std::uint32_t textUnits;  // WM_SETTEXT: UTF-16 units that follow
  std::uint64_t wParam;     // parameters (WM_GETTEXT: the buffer's size)
  std::int64_t lParam;
};

struct Reply {
  std::int64_t result;      // the message's result (kExists: 1 or 0)
  std::uint32_t textUnits;  // WM_GETTEXT: UTF-16 units that follow
  std::uint32_t error;      // the peer's last error when the call failed, else 0
};

// One process that publishes windows.
struct Peer {
  pid_t pid;             // its host process id
  std::uint64_t token;   // random, per process: a reused pid gets another
  auto operator<=>(const Peer&) const = default;
};

std::string TokenHex(std::uint64_t token) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(token));
  return buf;
}

std::string FileNameOf(const Peer& p) { return std::to_string(p.pid) + "-" + TokenHex(p.token) + ".txt"; }

sockaddr_un AddressOf(const Peer& p, socklen_t& length) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string name = "qz-windows-" + std::to_string(p.pid) + "-" + TokenHex(p.token);
  // Abstract namespace: a leading zero byte, no file, gone with the process.
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);  // a dead peer is an error, not SIGPIPE
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Closes a socket when it goes out of scope.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Messages whose parameters are plain values below WM_USER.
bool ValueMessage(UINT msg);

// Whether a message may go across as `kind`.
bool Carried(std::uint32_t kind, UINT msg) {
  if (msg >= WM_USER || ValueMessage(msg)) return true;
  return kind == kSend && (msg == WM_SETTEXT || msg == WM_GETTEXT);  // their text is copied
}

bool ValueMessage(UINT msg) {
  switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_QUIT:
    case WM_SHOWWINDOW:
    case WM_GETTEXTLENGTH:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      return true;
    default:
      return false;
  }
}

// A live top-level window of this process; caller holds TableLock().
bool LocalTopLevel(HWND h) {
  Window* w = FindWindowLocked(h);
  return w && !w->destroying && (!w->parent || !(w->style & WS_CHILD));
}

// ---- the publication ----------------------------------------------------------------

// "\t", "\n", "\r" and "\\" escaped, so that a line is one line and the
// fields split at tabs.
std::string Escape(const std::u16string& text) {
  std::string out;
  for (char c : ToUtf8(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return FromUtf8(out);
}

struct Published {
  std::uint64_t local;       // its handle in the publishing process
  std::u16string className;  // window class
  std::u16string title;      // window text
};

std::vector<Published> ParseList(const std::string& text) {
  std::vector<Published> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;  // not a window line: skipped, not fatal
    char* end = nullptr;
    unsigned long long local = std::strtoull(line.c_str(), &end, 16);
    if (end != line.c_str() + a || local == 0) continue;
    out.push_back({local, Unescape(std::string_view(line).substr(a + 1, b - a - 1)),
                   Unescape(std::string_view(line).substr(b + 1))});
  }
  return out;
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

void RemoveFile(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

void WithdrawAtExit() { WithdrawWindows(); }

// Writes this process's top-level windows (or removes the file when there
// are none).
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

// ---- the listener's side of a request ------------------------------------------------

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

// ---- other processes' windows -------------------------------------------------------

// A window of another process: who has it and under which handle there.
struct RemoteKey {
  Peer peer;            // the publishing process
  std::uint64_t local;  // its handle there
  auto operator<=>(const RemoteKey&) const = default;
};

struct Handles {
  std::mutex lock;                                     // guards the maps
  std::map<RemoteKey, HWND> byKey;                     // one handle per window
  std::unordered_map<std::uintptr_t, RemoteKey> byHandle;
  std::uintptr_t next = 0x40000000;                    // above this process's own
};

Handles& handles() {
  static Handles* h = new Handles;
  return *h;
}

HWND HandleOf(const RemoteKey& key) {
  Handles& t = handles();
  std::lock_guard g(t.lock);
  auto [it, added] = t.byKey.try_emplace(key, nullptr);
  if (added) {
    it->second = reinterpret_cast<HWND>(t.next);
    t.next += 4;
    t.byHandle.emplace(reinterpret_cast<std::uintptr_t>(it->second), key);
  }
  return it->second;
}

std::optional<RemoteKey> KeyOf(HWND h) {
  if (reinterpret_cast<std::uintptr_t>(h) < 0x40000000) return std::nullopt;
  Handles& t = handles();
  std::lock_guard g(t.lock);
  auto it = t.byHandle.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == t.byHandle.end()) return std::nullopt;
  return it->second;
}

// A peer whose listener is gone has ended: its list is stale.
void ForgetPeer(const Peer& peer) {
  try {
    RemoveFile(Image().run / "windows" / FileNameOf(peer));
  } catch (const ImageError&) {
  }
}

// The outcome of one request.
enum class Outcome { kAnswered, kDead, kBroken };

// Sends one request and reads its reply. With `pump`, this thread handles
// what other threads of its own process send to it while it waits.
Outcome Exchange(const Peer& peer, const Request& r, const std::u16string& text, Reply& reply,
                 std::u16string& answer, bool pump) {
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return Outcome::kBroken;
  socklen_t length;
  sockaddr_un address = AddressOf(peer, length);
  int rc;
  do {
    rc = ::connect(s.fd, reinterpret_cast<sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == ECONNREFUSED || errno == ENOENT ? Outcome::kDead : Outcome::kBroken;
  if (!WriteAll(s.fd, &r, sizeof r) || (!text.empty() && !WriteAll(s.fd, text.data(), text.size() * 2)))
    return Outcome::kDead;
  if (pump) {
    std::shared_ptr<MessageQueue> self = CurrentQueue();
    for (;;) {
      pollfd in{s.fd, POLLIN, 0};
      int ready = ::poll(&in, 1, 10);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return Outcome::kBroken;
      HandleSentMessages(*self);
    }
  }
  if (!ReadAll(s.fd, &reply, sizeof reply) || reply.textUnits > kMaxTextUnits) return Outcome::kDead;
  answer.assign(reply.textUnits, u'\0');
  if (reply.textUnits && !ReadAll(s.fd, answer.data(), answer.size() * 2)) return Outcome::kDead;
  return Outcome::kAnswered;
}

bool PeerWindowExists(const RemoteKey& key) {
  Request r{kMagic, kExists, key.local, 0, 0, 0, 0};
  Reply reply;
  std::u16string none, answer;
  Outcome o = Exchange(key.peer, r, none, reply, answer, false);
  if (o == Outcome::kDead) ForgetPeer(key.peer);
  return o == Outcome::kAnswered && reply.result == 1;
}

std::string Hex(UINT msg) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", msg);
  return buf;
}

std::string Described(LPCWSTR className, LPCWSTR title) {
  std::string s;
  if (className) s += "class \"" + ToUtf8(className) + "\" ";
  return s + (title ? "\"" + ToUtf8(title) + "\"" : std::string("(any title)"));
}

// Whether a process runs: a pid that no longer exists cannot hold a window.
bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

class BuiltinRemote : public RemoteWindows {
 public:
  HWND Find(LPCWSTR className, LPCWSTR title) override {
    HWND found = FindInFiles(className, title);
    Trace("FindWindowW " + Described(className, title) + (found ? " -> found" : " -> none"));
    return found;
  }

  bool Exists(HWND h) override {
    std::optional<RemoteKey> key = KeyOf(h);
    return key && PeerWindowExists(*key);
  }

  LRESULT Send(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = Carry(kSend, h, msg, wParam, lParam);
    Trace("SendMessageW remote " + Hex(msg) + " -> " + std::to_string(result));
    return result;
  }

  BOOL Post(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) override {
    BOOL result = Carry(kPost, h, msg, wParam, lParam) ? TRUE : FALSE;
    Trace("PostMessageW remote " + Hex(msg) + " -> " + std::to_string(result));
    return result;
  }

 private:
  static HWND FindInFiles(LPCWSTR className, LPCWSTR title) {
    fs::path dir;
    try {
      dir = Image().run / "windows";
    } catch (const ImageError&) {
      return nullptr;
    }
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".txt") files.push_back(it->path());
    std::sort(files.begin(), files.end());  // the same answer each time
    for (const fs::path& file : files) {
      Peer peer{0, 0};
      std::string name = file.filename().string();
      unsigned long long token = 0;
      int pid = 0;
      if (std::sscanf(name.c_str(), "%d-%16llx.txt", &pid, &token) != 2 || pid <= 0) continue;
      peer = Peer{pid, token};
      if (peer.pid == ::getpid()) continue;  // this process's windows were looked at first
      if (!Running(peer.pid)) {
        RemoveFile(file);
        continue;
      }
      std::ifstream in(file, std::ios::binary);
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      for (const Published& w : ParseList(text)) {
        if (className && !SameNameNoCase(w.className, className)) continue;
        if (title && !SameNameNoCase(w.title, title)) continue;
        RemoteKey key{peer, w.local};
        if (PeerWindowExists(key)) return HandleOf(key);
      }
    }
    return nullptr;
  }

  // Carries a message; the result, or 0 with the last error set.
  static LRESULT Carry(Kind kind, HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::optional<RemoteKey> key = KeyOf(h);
    if (!key) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (!Carried(kind, msg)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    Request r{kMagic, kind, key->local, msg, 0, static_cast<std::uint64_t>(wParam), static_cast<std::int64_t>(lParam)};
    std::u16string out;
    if (msg == WM_SETTEXT) {
      const auto* s = reinterpret_cast<const WCHAR*>(lParam);
      out = s ? std::u16string(s, std::min<size_t>(wcslen(s), kMaxTextUnits)) : u"";
      r.textUnits = static_cast<std::uint32_t>(out.size());
      r.lParam = 0;
    } else if (msg == WM_GETTEXT) {
      if (!lParam || wParam == 0) return 0;
      r.lParam = 0;
    }
    Reply reply{0, 0, 0};
    std::u16string answer;
    Outcome o = Exchange(key->peer, r, out, reply, answer, kind == kSend);
    if (o != Outcome::kAnswered) {
      if (o == Outcome::kDead) ForgetPeer(key->peer);
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (msg == WM_GETTEXT) {
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      size_t n = std::min<size_t>(answer.size(), wParam - 1);
      std::copy_n(answer.data(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    if (reply.error) SetLastError(reply.error);
    return static_cast<LRESULT>(reply.result);
  }
};

BuiltinRemote& Builtin() {
  static BuiltinRemote* b = new BuiltinRemote;
  return *b;
}

std::atomic<RemoteWindows*> gInstalled{nullptr};  // SetRemoteWindows's half
std::atomic<bool> gReplaced{false};               // SetRemoteWindows was called

}  // namespace

void SetRemoteWindows(RemoteWindows* remote) {
  gInstalled = remote;
  gReplaced = true;
}

RemoteWindows* GetRemoteWindows() { return gReplaced ? gInstalled.load() : &Builtin(); }

void RemoteRecord(const WindowEvent& e) {
  if (e.control || GetRemoteWindows() != &Builtin()) return;
  if (e.kind == WindowEvent::kCreated || e.kind == WindowEvent::kText || e.kind == WindowEvent::kDestroyed)
    Publish();
}

void WithdrawWindows() {
  std::unique_lock answered(Replies());  // the posts in hand are answered
  Publication& p = publication();
  std::lock_guard g(p.lock);
  if (p.file.empty()) return;
  RemoveFile(p.file);
  p.file.clear();
}

}  // namespace ce::host
