// posix/process_table.cpp - the child processes this process started: reaping
// once, waiting on the unit clock, the exit code.
//
// A child is waited for through its pidfd (poll wakes when it ends), so a
// wait with a time limit needs no busy loop; waitpid(WNOHANG) then reaps it
// under the record's lock, so that several handles and threads reap once.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "posix/process_table.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "ce/process.h"
#include "core/clock.h"

namespace ce::host {

struct ChildProcess {
  pid_t pid = -1;               // host process id
  int pidfd = -1;               // pidfd, -1 when the host has none
  bool terminal = false;        // given this process's terminal as stdin
  std::mutex lock;              // guards the fields below
  bool ended = false;           // reaped
  DWORD exitCode = STILL_ACTIVE;  // after the end
  bool killed = false;          // TerminateProcess was called
  DWORD killCode = 0;           // its exit code
  ~ChildProcess() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

namespace {

struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<ChildProcess>> running;  // not known to have ended
};

Table& table() {
  static Table* t = new Table;  // the terminal reader may ask during exit
  return *t;
}

DWORD ExitCodeOf(int status, const ChildProcess& c) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (c.killed) return c.killCode;
  if (WIFSIGNALED(status)) return 128 + static_cast<DWORD>(WTERMSIG(status));
  return 0;
}

// Sleeps until the child may have ended, at most `real`.
void Pause(const ChildProcess& c, std::chrono::nanoseconds real) {
  if (c.pidfd >= 0) {
    pollfd p{c.pidfd, POLLIN, 0};
    timespec ts{static_cast<time_t>(real.count() / 1000000000), static_cast<long>(real.count() % 1000000000)};
    ::ppoll(&p, 1, &ts, nullptr);
  } else {
    std::this_thread::sleep_for(std::min(real, std::chrono::nanoseconds(std::chrono::milliseconds(5))));
  }
}

}  // namespace

std::shared_ptr<ChildProcess> AddChild(pid_t pid, int pidfd, bool terminal) {
  auto c = std::make_shared<ChildProcess>();
  c->pid = pid;
  c->pidfd = pidfd;
  c->terminal = terminal;
  Table& t = table();
  std::lock_guard g(t.lock);
  t.running.push_back(c);
  return c;
}

pid_t PidOf(const ChildProcess& child) { return child.pid; }

bool PollChild(ChildProcess& c, DWORD* exitCode) {
  std::lock_guard g(c.lock);
  if (!c.ended) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(c.pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == c.pid) {
      c.ended = true;
      c.exitCode = ExitCodeOf(status, c);
    } else if (r < 0) {
      c.ended = true;  // reaped by someone else: the code is lost
      c.exitCode = c.killed ? c.killCode : 0;
    }
  }
  if (c.ended && exitCode) *exitCode = c.exitCode;
  return c.ended;
}

bool WaitChild(ChildProcess& c, DWORD unitMs) {
  const bool forever = unitMs == INFINITE;
  const std::uint64_t deadline = UnitNowMs() + (forever ? 0 : unitMs);
  for (;;) {
    if (PollChild(c, nullptr)) return true;
    std::chrono::nanoseconds real = std::chrono::seconds(1);
    if (!forever) {
      auto now = std::chrono::steady_clock::now();
      auto end = RealPointOf(deadline);
      if (now >= end) return false;
      real = std::min(real, std::chrono::duration_cast<std::chrono::nanoseconds>(end - now));
    }
    Pause(c, real);
  }
}

bool KillChild(ChildProcess& c, DWORD exitCode) {
  {
    std::lock_guard g(c.lock);
    if (c.ended) return false;
    if (!c.killed) {
      c.killed = true;
      c.killCode = exitCode;
    }
    if (::kill(c.pid, SIGKILL) != 0) return false;
  }
  WaitChild(c, INFINITE);  // a killed process is gone at once; reap it
  return true;
}

bool ChildHoldsTerminal() {
  Table& t = table();
  std::lock_guard g(t.lock);
  std::erase_if(t.running, [](const std::shared_ptr<ChildProcess>& c) { return PollChild(*c, nullptr); });
  return std::any_of(t.running.begin(), t.running.end(),
                     [](const std::shared_ptr<ChildProcess>& c) { return c->terminal; });
}

}  // namespace ce::host
