// sim/lowmem.h - host memory at 32-bit addresses.
//
// The unit is a 32-bit system: drivers answer addresses in 32-bit words and
// the programs keep them in DWORDs. Memory the simulated hardware hands out
// (configuration views, reserved ranges) therefore lies below 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ce::sim {

// Page size of the host, and `bytes` rounded up to whole pages.
size_t PageSize();
size_t PageRound(size_t bytes);

// The protections of such memory, combined with |: none, read, read and
// write (each backend turns them into its own).
constexpr int kProtNone = 0;
constexpr int kProtRead = 1;
constexpr int kProtWrite = 2;

// Maps `bytes` (rounded up to pages) of zeroed private memory with the
// protection `prot` at an address below 4 GiB. Null when no such address
// is free.
void* MapLow(size_t bytes, int prot);
void UnmapLow(void* address, size_t bytes);

// Gives the whole pages from `address` (page-aligned) on, `bytes` long, of
// such memory the protection `prot`; false when the host refuses.
bool ProtectLow(void* address, size_t bytes, int prot);
// Drops the contents of those pages, which are kProtNone: they read as
// zero when they are used again.
bool DropLow(void* address, size_t bytes);

// The 32-bit address word of such memory, and back.
std::uint32_t AddressWord(const void* address);
inline void* FromAddressWord(std::uint32_t word) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word));
}

}  // namespace ce::sim
