// terminal.h - a program on a real pseudo-terminal, as a person runs it,
// and what the person then sees on the screen.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ce/text.h"
#include "core/screen.h"

namespace qztest {

// A program on the slave side of a new pseudo-terminal (stdin, stdout and
// stderr all on it, `cols` columns wide); the test reads and types on the
// master side.
class OnTerminal {
 public:
  explicit OnTerminal(const std::vector<std::string>& argv, unsigned short cols = 120) {
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = cols;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    // The programs' screen ledger of this terminal's session (the child led
    // it): nobody uses it any more.
    if (pid_ > 0) {
      const char* tmp = std::getenv("TMPDIR");
      const std::filesystem::path dir = tmp && *tmp ? tmp : "/tmp";
      const std::string tail = "-" + std::to_string(pid_);
      const std::string head = "qz-screen-" + std::to_string(getuid()) + "-";
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(head, 0) == 0 && name.size() > tail.size() &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
          std::filesystem::remove(e.path(), ec);
      }
    }
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return out_; }

  // Reads until `needle` appears in the output (from `from` on) or `limit`
  // passes; true when it appeared.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds limit, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(needle, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || !ReadSome(50)) return out_.find(needle, from) != std::string::npos;
    }
    return true;
  }
  // Reads whatever comes within `ms`.
  void Drain(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && ReadSome(20)) {
    }
  }
  void Type(const std::string& text) {
    if (write(master_, text.data(), text.size()) != ssize_t(text.size())) typeFailed_ = true;
  }
  bool typeFailed() const { return typeFailed_; }
  bool Running() {
    if (ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
    }
    return !ended_;
  }
  // Waits for the end (reading on, so the program never blocks on output).
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running() && std::chrono::steady_clock::now() < end) ReadSome(20);
    Drain(100);
    if (Running()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  // False when the terminal is closed.
  bool ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
  bool ended_ = false;
  bool typeFailed_ = false;
  int status_ = 0;
};

// The screen after `output` was played on a terminal `cols` columns wide
// that keeps every row (nothing scrolls away): one string per row, trailing
// blanks dropped. Knows what the programs use: line ends, carriage return,
// cursor up (CSI n A), erase below (CSI J), erase in line (CSI K); other
// control sequences are skipped.
inline std::vector<std::string> PlayOnScreen(const std::string& output, int cols) {
  std::vector<std::vector<std::string>> rows(1);
  size_t row = 0;
  int col = 0;
  auto line = [&]() -> std::vector<std::string>& {
    while (rows.size() <= row) rows.emplace_back();
    rows[row].resize(static_cast<size_t>(cols), " ");
    return rows[row];
  };
  const std::u32string text = ce::host::CodePoints(ce::FromUtf8(output));
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == U'\r') {
      col = 0;
    } else if (c == U'\n') {
      ++row;
    } else if (c == U'\x1b' && i + 1 < text.size() && text[i + 1] == U'[') {
      size_t j = i + 2;
      int n = 0;
      bool given = false;
      while (j < text.size() && ((text[j] >= U'0' && text[j] <= U'9') || text[j] == U';' || text[j] == U'?')) {
        if (text[j] >= U'0' && text[j] <= U'9') {
          n = n * 10 + static_cast<int>(text[j] - U'0');
          given = true;
        }
        ++j;
      }
      if (j >= text.size()) break;
      const char32_t op = text[j];
      if (op == U'A') {
        const size_t up = static_cast<size_t>(given ? std::max(n, 1) : 1);
        row = row > up ? row - up : 0;
      } else if (op == U'J' || op == U'K') {
        std::vector<std::string>& r = line();
        for (int k = col; k < cols; ++k) r[static_cast<size_t>(k)] = " ";
        if (op == U'J') rows.resize(row + 1);
      }
      i = j;
    } else if (c == U'\x1b') {
      ++i;  // a two-character escape
    } else {
      const int w = ce::host::CharColumns(c);
      if (w == 0) continue;
      if (col + w > cols) {
        ++row;
        col = 0;
      }
      std::vector<std::string>& r = line();
      r[static_cast<size_t>(col)] = ce::ToUtf8(std::u16string(1, static_cast<char16_t>(c)));
      if (w == 2 && col + 1 < cols) r[static_cast<size_t>(col + 1)] = "";
      col += w;
    }
  }
  std::vector<std::string> screen;
  for (const std::vector<std::string>& r : rows) {
    std::string s;
    for (const std::string& cell : r) s += cell;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    screen.push_back(s);
  }
  return screen;
}

}  // namespace qztest
