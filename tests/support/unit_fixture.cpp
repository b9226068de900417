// unit_fixture.cpp - program runs for the host's tests.
#include "unit_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs a program as a child process and gathers what it writes to its two output pipes, with small
// helpers to search that text. The constructor forks and keeps the read ends; Running and Wait
// then alternate between draining the pipes and asking waitpid whether the child is gone. Both add
// to the same output strings, and once the end is noted the pid is not signalled or waited for
// again.
extern char** environ;

namespace qztest {

fs::path Program(const std::string& name) { return fs::path(QZ_BIN_DIR) / name; }

Process::Process(const fs::path& program, const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& args) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of executed programs; the copies dup2 makes on 1 and
  // 2 lack the flag and so survive execve.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Build argv and envp before fork: only async-signal-safe calls after it.
  std::vector<std::string> argStore{program.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=' only, so "A=b=c" gives the name A and the value "b=c". Going through
    // a map lets the caller's entries replace inherited ones instead of duplicating them.
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStore;
  for (auto& [k, v] : merged) envStore.push_back(k + "=" + v);
  // Holds pointers into envStore, so it is filled only once that vector has stopped growing.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::setpgid(0, 0);  // its own group, so Kill reaches its children too
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Process::~Process() {
  if (!ended_) {
    Kill(SIGKILL);
    Wait(std::chrono::milliseconds(5000));
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void Process::Drain(bool block) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, block ? 20 : 0) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
  }
}

// Drains before asking, since a child blocked on a full pipe could never exit.
bool Process::Running() {
  if (ended_) return false;
  Drain(false);
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    ended_ = true;
    status_ = status;
    return false;
  }
  return true;
}

// The second kill covers the moment before the child has run setpgid, when its group does not
// exist yet.
void Process::Kill(int signal) {
  if (!ended_ && pid_ > 0) {
    ::kill(-pid_, signal);
    ::kill(pid_, signal);
  }
}

RunResult Process::Wait(std::chrono::milliseconds limit) {
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      Kill(SIGKILL);
      // Pushes the deadline far off so the loop goes on to reap the killed child without
      // signalling it each round.
      deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    }
    Drain(true);
  }
  // Collect what is left in the pipes: everything up to the end of both,
  // or until they stay quiet for a moment (a child of the program may still
  // hold the writer's end).
  bool open[2] = {outFd_ >= 0, errFd_ >= 0};
  // A pipe that reached its end is passed as -1, which poll ignores; 50 ms of silence ends the
  // loop.
  while (open[0] || open[1]) {
    pollfd fds[2] = {{open[0] ? outFd_ : -1, POLLIN, 0}, {open[1] ? errFd_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      else open[i] = false;
    }
  }
  // A signal's end reads as in a shell: SIGKILL gives 128 + 9 = 137.
  r.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  r.out = out_;
  r.err = err_;
  return r;
}

RunResult RunProgram(const fs::path& program, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds limit, const std::vector<std::string>& args) {
  Process p(program, env, args);
  return p.Wait(limit);
}

bool WaitForText(const fs::path& path, const std::string& needle, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    if (f) s << f.rdbuf();
    if (s.str().find(needle) != std::string::npos) return true;
    // Checked after the search, so even a zero limit gets one look at the file.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// Counts without overlap: "aa" is found twice in "aaaa". The piece must not be empty, as the
// search advances by its length.
int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

}  // namespace qztest
