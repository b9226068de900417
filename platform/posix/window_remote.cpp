// posix/window_remote.cpp - the built-in cross-process window half: the
// handles of other processes' windows and the RemoteWindows calls
// (FindWindowW, IsWindow, SendMessageW, PostMessageW across processes).
//
// What lies in run/ and which messages go across: core/window_remote.h. The
// wire and the window lists: posix/window_remote_wire.cpp; this process's
// own windows and the listener that answers for them:
// posix/window_remote_listener.cpp.
//
// May contain: POSIX socket and process calls.
#include "core/window_remote.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "core/image.h"
#include "core/trace.h"
#include "core/window_events.h"
#include "posix/window_remote_wire.h"
#include "posix/window_table.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

using namespace remote;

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

}  // namespace ce::host
