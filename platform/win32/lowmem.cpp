// win32/lowmem.cpp - memory below 4 GiB for the simulated hardware, with
// VirtualAlloc, and the protection of such memory.
//
// May contain: Windows calls.
//
// Windows takes an address for VirtualAlloc only on its allocation
// granularity (64 KiB), so the free regions below 4 GiB are walked with
// VirtualQuery and the first that fits is taken. Regions are committed
// whole (protection PAGE_NOACCESS for kProtNone), so that ProtectLow can
// change any page of them later.
#include "sim/lowmem.h"

#include <mutex>

#include "win32/native.h"

namespace ce::sim {

namespace {

constexpr std::uintptr_t kLimit = std::uintptr_t{1} << 32;
constexpr std::uintptr_t kFirst = 0x10000000;  // above what the loader uses

DWORD ProtectionOf(int prot) {
  if (prot & kProtWrite) return PAGE_READWRITE;
  if (prot & kProtRead) return PAGE_READONLY;
  return PAGE_NOACCESS;
}

std::uintptr_t RoundUp(std::uintptr_t v, std::uintptr_t to) { return (v + to - 1) / to * to; }

}  // namespace

size_t PageSize() {
  static const size_t page = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return page;
}

size_t PageRound(size_t bytes) {
  size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

void* MapLow(size_t bytes, int prot) {
  static std::mutex lock;  // two threads must not pick the same free region
  std::lock_guard g(lock);
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const std::uintptr_t grain = info.dwAllocationGranularity;
  size_t length = PageRound(bytes == 0 ? 1 : bytes);
  std::uintptr_t at = kFirst;
  while (at + length <= kLimit) {
    MEMORY_BASIC_INFORMATION mbi;
    if (::VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) return nullptr;
    auto base = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress);
    std::uintptr_t end = base + mbi.RegionSize;
    if (mbi.State == MEM_FREE) {
      std::uintptr_t start = RoundUp(at, grain);
      if (start + length <= end && start + length <= kLimit) {
        void* p = ::VirtualAlloc(reinterpret_cast<void*>(start), length, MEM_RESERVE | MEM_COMMIT,
                                 ProtectionOf(prot));
        if (p) return p;
      }
    }
    at = RoundUp(end, grain);
  }
  return nullptr;
}

void UnmapLow(void* address, size_t) {
  if (address) ::VirtualFree(address, 0, MEM_RELEASE);
}

std::uint32_t AddressWord(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

bool ProtectLow(void* address, std::size_t length, int prot) {
  ::DWORD old = 0;
  return ::VirtualProtect(address, length, ProtectionOf(prot), &old) != 0;
}

bool DropLow(void* address, std::size_t length) {
  // Decommit and commit again: the pages come back zeroed, with the
  // protection they were given last (kProtNone before this call).
  ::MEMORY_BASIC_INFORMATION mbi;
  if (::VirtualQuery(address, &mbi, sizeof mbi) == 0) return false;
  ::DWORD protect = mbi.Protect ? mbi.Protect : PAGE_NOACCESS;
  if (!::VirtualFree(address, length, MEM_DECOMMIT)) return false;
  return ::VirtualAlloc(address, length, MEM_COMMIT, protect) != nullptr;
}

}  // namespace ce::sim
