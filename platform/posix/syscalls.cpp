// posix/syscalls.cpp - the real system call table.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "posix/syscalls.h"

#include "core/system_calls.h"

#include <type_traits>

namespace ce::host {

namespace {

// ::open is variadic, so its address does not fit the table's three-parameter pointer; this
// wrapper has the exact type.
int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Filled by position, so the order must follow the members of Syscalls. Swapping two entries of
// the same type, such as ::unlink and ::rmdir, would still compile.
const Syscalls kReal = {
    Open,   ::close, ::read,  ::write, ::lseek,   ::fstat,   ::lstat, ::ftruncate,
    ::fsync, ::unlink, ::rename, ::mkdir, ::rmdir, ::chmod, ::opendir, ::fdopen,
    ::stat,  ::readlink, ::flock, ::futimens, ::statvfs,
};

Syscalls gTable = kReal;

// Calls f with the member of the entry named `name`; false when none is.
template <typename F>
bool Visit(std::string_view name, F&& f) {
  // Each member pointer has its own type, so both this lambda and `f` must be generic.
  auto one = [&](std::string_view n, auto Syscalls::*entry) {
    if (n != name) return false;
    f(entry);
    return true;
  };
  // The || chain stops at the first match, so `f` runs at most once.
  return one("open", &Syscalls::open) || one("close", &Syscalls::close) || one("read", &Syscalls::read) ||
         one("write", &Syscalls::write) || one("lseek", &Syscalls::lseek) || one("fstat", &Syscalls::fstat) ||
         one("lstat", &Syscalls::lstat) || one("ftruncate", &Syscalls::ftruncate) ||
         one("fsync", &Syscalls::fsync) || one("unlink", &Syscalls::unlink) || one("rename", &Syscalls::rename) ||
         one("mkdir", &Syscalls::mkdir) || one("rmdir", &Syscalls::rmdir) || one("chmod", &Syscalls::chmod) ||
         one("opendir", &Syscalls::opendir) || one("fdopen", &Syscalls::fdopen) || one("stat", &Syscalls::stat) ||
         one("readlink", &Syscalls::readlink) || one("flock", &Syscalls::flock) ||
         one("futimens", &Syscalls::futimens) || one("statvfs", &Syscalls::statvfs);
}

}  // namespace

Syscalls& sys() { return gTable; }
const Syscalls& RealSyscalls() { return kReal; }

bool SetSystemCall(std::string_view name, SystemCall call) {
  return Visit(name, [&](auto Syscalls::*entry) {
    using Fn = std::remove_reference_t<decltype(gTable.*entry)>;
    // The cast hides the signature from the compiler: `call` must really have the type of the
    // named entry.
    gTable.*entry = reinterpret_cast<Fn>(call);
  });
}

// Reads kReal, not gTable, so a replacement can still forward to the real call; null for an
// unknown name.
SystemCall RealSystemCall(std::string_view name) {
  SystemCall found = nullptr;
  Visit(name, [&](auto Syscalls::*entry) { found = reinterpret_cast<SystemCall>(kReal.*entry); });
  return found;
}

// Assigns in place, so references from sys() stay valid.
void ResetSystemCalls() { gTable = kReal; }

}  // namespace ce::host
