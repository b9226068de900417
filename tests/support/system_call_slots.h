// system_call_slots.h - replacing one of the backend's system calls in a test
// (core/system_calls.h), with the call's own signature checked:
//
//   SystemCalls().write = [](int fd, const void* b, size_t n) -> ssize_t {
//     return n > 4096 ? (errno = ENOSPC, -1) : RealSystemCalls().write(fd, b, n);
//   };
//   ...
//   ce::host::ResetSystemCalls();
//
// Only the entries the tests replace are listed; a backend without a table
// fails the assignment as a test failure.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <utility>

#include "core/system_calls.h"

template <typename Sig>
struct SystemCallSlot {
  const char* name;

  // Replaces the backend's entry with `call`.
  SystemCallSlot& operator=(Sig* call) {
    EXPECT_TRUE(ce::host::SetSystemCall(name, reinterpret_cast<ce::host::SystemCall>(call)))
        << "the backend has no system call " << name << " to replace";
    return *this;
  }

  // Makes the real call.
  template <typename... Args>
  auto operator()(Args&&... args) const {
    return reinterpret_cast<Sig*>(ce::host::RealSystemCall(name))(std::forward<Args>(args)...);
  }
};

struct SystemCallSlots {
  SystemCallSlot<ssize_t(int, void*, size_t)> read{"read"};
  SystemCallSlot<ssize_t(int, const void*, size_t)> write{"write"};
  SystemCallSlot<int(const char*, struct stat*)> lstat{"lstat"};
  SystemCallSlot<int(const char*, struct statvfs*)> statvfs{"statvfs"};
};

// The entries to replace, and the real calls to pass on to.
inline SystemCallSlots& SystemCalls() {
  static SystemCallSlots slots;
  return slots;
}
inline const SystemCallSlots& RealSystemCalls() { return SystemCalls(); }
