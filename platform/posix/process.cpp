// posix/process.cpp - the system step of CreateProcessW (its shared part:
// core/process_start.cpp) and the process calls of ce/process.h.
//
// May contain: POSIX and Linux calls.
//
// A program file of the unit runs as a host process started with
// posix_spawn. A file the host could run but that lacks the execute bit
// (a copy made by CopyFileW has none) is run through the program's loader
// (ELF) or the interpreter of its "#!" line, so the unit's files are never
// changed to start them.
#include "ce/process.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "posix/errno_map.h"
#include "core/fail.h"
#include "core/handles.h"
#include "core/image.h"
#include "core/process_start.h"
#include "core/program_name.h"
#include "posix/unit_path.h"
#include "posix/process_table.h"
#include "core/trace.h"
#include "core/window_remote.h"

extern char** environ;

namespace ce {

namespace {

constexpr const char* kModuleVariable = "UNIT_MODULE";

// A process or thread handle; both wait for the process's end.
struct ProcessObject : host::KernelObject {
  std::shared_ptr<host::ChildProcess> child;  // shared by all handles to the process
  bool thread = false;                        // the stand-in for the primary thread
  DWORD Wait(DWORD ms) override {
    host::Trace("WaitForSingleObject process " + std::to_string(host::PidOf(*child)) + " " +
                (ms == INFINITE ? std::string("INFINITE") : std::to_string(ms)));
    if (!host::WaitChild(*child, ms)) return WAIT_TIMEOUT;
    DWORD code = 0;
    host::PollChild(*child, &code);
    host::Trace("process " + std::to_string(host::PidOf(*child)) + " ended " + std::to_string(code));
    return WAIT_OBJECT_0;
  }
};

using host::Fail;

// Arguments split at blanks; quotes keep blanks and are dropped.
std::vector<std::string> SplitArguments(const std::u16string& line) {
  std::vector<std::string> args;
  std::u16string cur;
  bool inQuotes = false, any = false;
  for (char16_t c : line) {
    if (c == u'"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((c == u' ' || c == u'\t') && !inQuotes) {
      if (any) args.push_back(ToUtf8(cur));
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) args.push_back(ToUtf8(cur));
  return args;
}

// The unit path of a resolved entry, in the case the file system keeps.
std::u16string UnitPathOf(const std::filesystem::path& file) {
  std::u16string out;
  for (const auto& part : file.lexically_relative(host::Image().fs)) {
    if (part == ".") continue;
    out += u"\\" + FromUtf8(part.string());
  }
  return out.empty() ? u"\\" : out;
}

// What to execute for a program file: the command before the arguments.
// ERROR_SUCCESS, or ERROR_BAD_EXE_FORMAT / ERROR_ACCESS_DENIED.
DWORD PlanExec(const std::string& hostPath, std::vector<std::string>& command) {
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return host::WinErrorFromErrno(errno);
  char head[512];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 0) {
    int err = errno;
    ::close(fd);
    return host::WinErrorFromErrno(err);
  }
  const bool elf = n >= SELFMAG && std::memcmp(head, ELFMAG, SELFMAG) == 0;
  const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  if (!elf && !script) {
    ::close(fd);
    return ERROR_BAD_EXE_FORMAT;
  }
  if (::access(hostPath.c_str(), X_OK) == 0) {
    ::close(fd);
    command = {hostPath};
    return ERROR_SUCCESS;
  }
  if (script) {
    ::close(fd);
    std::string line(head + 2, static_cast<size_t>(n - 2));
    line = line.substr(0, line.find('\n'));
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) return ERROR_BAD_EXE_FORMAT;
    size_t b = line.find_first_of(" \t", a);
    command = {line.substr(a, b == std::string::npos ? std::string::npos : b - a)};
    if (b != std::string::npos) {
      size_t c = line.find_first_not_of(" \t", b);
      size_t d = line.find_last_not_of(" \t\r");
      if (c != std::string::npos && d >= c) command.push_back(line.substr(c, d - c + 1));
    }
    command.push_back(hostPath);
    return ERROR_SUCCESS;
  }
  // ELF without the execute bit: start it through the loader it names.
  Elf64_Ehdr eh;
  std::string interp;
  if (::pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
      eh.e_phentsize == sizeof(Elf64_Phdr)) {
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + i * sizeof ph)) != static_cast<ssize_t>(sizeof ph))
        break;
      if (ph.p_type != PT_INTERP || ph.p_filesz == 0 || ph.p_filesz > 4096) continue;
      interp.resize(ph.p_filesz);
      if (::pread(fd, interp.data(), ph.p_filesz, static_cast<off_t>(ph.p_offset)) != static_cast<ssize_t>(ph.p_filesz))
        interp.clear();
      interp = interp.c_str();  // ends at its zero
      break;
    }
  }
  ::close(fd);
  if (interp.empty()) return ERROR_ACCESS_DENIED;  // a static program that may not be executed
  command = {interp, hostPath};
  return ERROR_SUCCESS;
}

DWORD SpawnError(int err) {
  switch (err) {
    case ENOEXEC:
    case ENOENT:  // the interpreter or loader is missing
    case ELIBBAD:
      return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return host::WinErrorFromErrno(err);
  }
}

std::vector<std::string> ChildEnvironment(const std::u16string& unitPath) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("UNIT_ROOT=") || kv.starts_with(std::string(kModuleVariable) + "=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("UNIT_ROOT=" + host::Image().root.string());
  env.push_back(std::string(kModuleVariable) + "=" + ToUtf8(unitPath));
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

namespace host {

DWORD LookUpProgram(const std::u16string& name, ProgramFile& out) {
  UnitPath p;
  if (DWORD err = ResolveUnitPath(name.c_str(), p); err != ERROR_SUCCESS) return err;
  out.host = p.host;
  out.exists = p.exists;
  out.folder = p.isRoot || p.IsFolder();
  out.missing = p.exists ? ERROR_SUCCESS : MissingError(p);
  return ERROR_SUCCESS;
}

DWORD StartProgram(const ProgramFile& file, const std::u16string& rest, StartedProgram& started) {
  std::vector<std::string> command;
  if (DWORD err = PlanExec(file.host.string(), command); err != ERROR_SUCCESS) return err;
  const std::u16string unitPath = UnitPathOf(file.host);

  for (std::string& a : SplitArguments(rest)) command.push_back(std::move(a));
  std::vector<std::string> env = ChildEnvironment(unitPath);
  std::vector<char*> argv = Pointers(command);
  std::vector<char*> envp = Pointers(env);

  // Standard streams are passed on; input only when it is a terminal (a
  // person at it may have to answer the child's message boxes).
  const bool terminal = ::isatty(0) == 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!terminal) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::fflush(nullptr);  // nothing buffered is printed twice or out of order
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return SpawnError(rc);

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  auto child = AddChild(pid, pidfd < 0 ? -1 : pidfd, terminal);
  auto process = std::make_shared<ProcessObject>();
  process->child = child;
  auto thread = std::make_shared<ProcessObject>();
  thread->child = child;
  thread->thread = true;
  started.process = process;
  started.thread = thread;
  started.processId = started.threadId = static_cast<DWORD>(pid);
  started.unitPath = unitPath;
  return ERROR_SUCCESS;
}

}  // namespace host

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto p = host::Lookup<ProcessObject>(process);
  if (!p || !exitCode) return Fail(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  DWORD code = STILL_ACTIVE;
  host::PollChild(*p->child, &code);
  *exitCode = code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto p = host::Lookup<ProcessObject>(process);
  if (!p || p->thread) return Fail(ERROR_INVALID_HANDLE);
  host::Trace("TerminateProcess " + std::to_string(host::PidOf(*p->child)) + " " + std::to_string(exitCode));
  if (!host::KillChild(*p->child, exitCode)) return Fail(ERROR_ACCESS_DENIED);  // already ended
  return TRUE;
}

void ExitProcess(UINT exitCode) {
  host::Trace("ExitProcess " + std::to_string(exitCode));
  std::fflush(nullptr);
  host::WithdrawWindows();
  ::_exit(static_cast<int>(exitCode));
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

namespace host {

std::u16string ModuleFromEnvironment() {
  const char* module = std::getenv(kModuleVariable);
  return module ? FromUtf8(module) : std::u16string();
}

}  // namespace host

}  // namespace ce
