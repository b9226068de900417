// posix/lowmem.cpp - mmap below 4 GiB, and the protection of such memory.
//
// May contain: POSIX and Linux calls.
#include "sim/lowmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace ce::sim {

// The layer's protections are the host's own numbers.
static_assert(kProtNone == PROT_NONE && kProtRead == PROT_READ && kProtWrite == PROT_WRITE);

namespace {

constexpr std::uintptr_t kLimit = std::uintptr_t{1} << 32;

bool Fits(const void* p, size_t bytes) {
  auto at = reinterpret_cast<std::uintptr_t>(p);
  return at != 0 && at < kLimit && bytes <= kLimit - at;
}

}  // namespace

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t PageRound(size_t bytes) {
  size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

void* MapLow(size_t bytes, int prot) {
  size_t length = PageRound(bytes == 0 ? 1 : bytes);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (prot == PROT_NONE ? MAP_NORESERVE : 0);
#if defined(__x86_64__) && defined(MAP_32BIT)
  // x86_64 Linux places MAP_32BIT mappings in the first 2 GiB.
  void* p = ::mmap(nullptr, length, prot, flags | MAP_32BIT, -1, 0);
  if (p != MAP_FAILED) {
    if (Fits(p, length)) return p;
    ::munmap(p, length);
  }
#endif
  // Elsewhere: ask for low addresses by hint and keep only what fits.
  static std::atomic<std::uintptr_t> next{0x40000000};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uintptr_t want = next.fetch_add(length + PageSize());
    if (want + length > kLimit) {
      next = 0x10000000;  // wrapped: start again low
      continue;
    }
    void* q = ::mmap(reinterpret_cast<void*>(want), length, prot, flags, -1, 0);
    if (q == MAP_FAILED) return nullptr;
    if (Fits(q, length)) return q;
    ::munmap(q, length);
  }
  return nullptr;
}

void UnmapLow(void* address, size_t bytes) { ::munmap(address, PageRound(bytes == 0 ? 1 : bytes)); }

std::uint32_t AddressWord(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

bool ProtectLow(void* address, size_t bytes, int prot) { return ::mprotect(address, bytes, prot) == 0; }

// Private anonymous memory: MADV_DONTNEED gives zeroed pages on the next use.
bool DropLow(void* address, size_t bytes) { return ::madvise(address, bytes, MADV_DONTNEED) == 0; }

}  // namespace ce::sim
