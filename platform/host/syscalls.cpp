// host/syscalls.cpp - the real system call table.
#include "host/syscalls.h"

namespace ce::host {

namespace {

// Callers reach the system through a mutable table that starts as a copy of kReal; Open gives the
// variadic ::open a fixed signature.
int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Filled by position, so the order must match the members of Syscalls.
const Syscalls kReal = {
    Open,   ::close, ::read,  ::write, ::lseek,   ::fstat,   ::lstat, ::ftruncate,
    ::fsync, ::unlink, ::rename, ::mkdir, ::rmdir, ::chmod, ::opendir, ::fdopen,
    ::stat,  ::readlink, ::flock, ::futimens, ::statvfs,
};

Syscalls gTable = kReal;

}  // namespace

Syscalls& sys() { return gTable; }
const Syscalls& RealSyscalls() { return kReal; }

}  // namespace ce::host
