// posix/window_remote_wire.h - what the built-in cross-process window half
// puts on the wire and in run/windows/ (private to posix/window_remote*.cpp).
//
// Both ends are processes of one program build on one host: requests and
// replies travel as they are in memory, on a Unix-domain socket in the
// abstract namespace. The list of a process's top-level windows is a text
// file, one window a line.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ce/window.h"

namespace ce::host::remote {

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

struct Published {
  std::uint64_t local;       // its handle in the publishing process
  std::u16string className;  // window class
  std::u16string title;      // window text
};

std::string TokenHex(std::uint64_t token);
// The peer's list in run/windows/: "<pid>-<token>.txt".
std::string FileNameOf(const Peer& p);
// The peer's listening address.
sockaddr_un AddressOf(const Peer& p, socklen_t& length);
// Whole reads and writes; false when the peer is gone.
bool ReadAll(int fd, void* data, size_t size);
bool WriteAll(int fd, const void* data, size_t size);

// Messages whose parameters are plain values below WM_USER.
bool ValueMessage(UINT msg);
// Whether a message may go across as `kind`.
bool Carried(std::uint32_t kind, UINT msg);

// A window list's text: "<hex handle>\t<class>\t<title>" lines.
std::string Escape(const std::u16string& text);
std::u16string Unescape(std::string_view s);
std::vector<Published> ParseList(const std::string& text);

void RemoveFile(const std::filesystem::path& file);

// ---- the listener (window_remote_listener.cpp) ----

// Writes this process's top-level windows to run/windows/ (or removes its
// file when there are none), starting the listener on the first.
void Publish();

}  // namespace ce::host::remote
