// The memory protection calls platform/sim makes, over VirtualProtect.
//
// posix/lowmem.cpp (win32/lowmem.cpp here) commits whole regions, so that
// protection can change page by page as mprotect does. MADV_DONTNEED drops
// the pages' contents (they read as zero when used again), as it does for
// private anonymous memory on Linux.
#pragma once

#include <cstddef>

#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MADV_DONTNEED 4

namespace ce::win32 {
int Mprotect(void* address, std::size_t length, int prot);
int MadviseDontNeed(void* address, std::size_t length);
}  // namespace ce::win32

inline int mprotect(void* address, std::size_t length, int prot) {
  return ce::win32::Mprotect(address, length, prot);
}
inline int madvise(void* address, std::size_t length, int advice) {
  return advice == MADV_DONTNEED ? ce::win32::MadviseDontNeed(address, length) : 0;
}
