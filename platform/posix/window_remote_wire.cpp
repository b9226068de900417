// posix/window_remote_wire.cpp - requests, replies and window lists of the
// built-in cross-process window half (posix/window_remote_wire.h).
//
// May contain: POSIX socket calls; nothing of the windows themselves.
#include "posix/window_remote_wire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ce/text.h"

namespace fs = std::filesystem;

namespace ce::host::remote {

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

void RemoveFile(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace ce::host::remote
