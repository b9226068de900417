// sim/memory.cpp - VirtualAlloc and VirtualFree over mmap.
//
// A reservation is a kProtNone mapping below 4 GiB (the unit's addresses
// are 32-bit); committing or mapping into it changes the protection of its
// pages. The table keeps each reservation's size, since VirtualFree with
// MEM_RELEASE names only the start.

#include <iterator>
#include <map>
#include <mutex>

#include "ce/device.h"
#include "ce/errors.h"
#include "core/trace.h"
#include "sim/drivers.h"
#include "sim/lowmem.h"
#include "sim/memory.h"
#include "sim/profile.h"

namespace ce::sim {

namespace {

struct Reservations {
  std::mutex lock;
  std::map<std::uintptr_t, size_t> ranges;  // start -> length in bytes (whole pages)
};

Reservations& reservations() {
  static Reservations* r = new Reservations;  // lives through exit handlers
  return *r;
}

// The reservation holding [at, at + size), or ranges.end(). Caller holds the lock.
std::map<std::uintptr_t, size_t>::iterator Holding(Reservations& r, std::uintptr_t at,
                                                   size_t size) {
  auto it = r.ranges.upper_bound(at);
  if (it == r.ranges.begin()) return r.ranges.end();
  --it;
  if (at - it->first > it->second || size > it->second - (at - it->first)) return r.ranges.end();
  return it;
}

bool ProtectionOf(DWORD protect, int& prot) {
  switch (protect) {
    case PAGE_NOACCESS: prot = kProtNone; return true;
    case PAGE_READONLY: prot = kProtRead; return true;
    case PAGE_READWRITE: prot = kProtRead | kProtWrite; return true;
    default: return false;
  }
}

// Page-aligned [first, last) around [at, at + size).
void PagesOf(std::uintptr_t at, size_t size, std::uintptr_t& first, std::uintptr_t& last) {
  size_t page = PageSize();
  first = at / page * page;
  last = (at + size + page - 1) / page * page;
}

LPVOID Reserve(DWORD size, DWORD type, int prot) {
  if (!GetProfile().reserveOk) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = MapLow(size, (type & MEM_COMMIT) ? prot : kProtNone);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Reservations& r = reservations();
  std::lock_guard g(r.lock);
  r.ranges[reinterpret_cast<std::uintptr_t>(p)] = PageRound(size);
  return p;
}

LPVOID Commit(LPVOID address, DWORD size, int prot) {
  Reservations& r = reservations();
  std::lock_guard g(r.lock);
  auto at = reinterpret_cast<std::uintptr_t>(address);
  if (Holding(r, at, size) == r.ranges.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::uintptr_t first, last;
  PagesOf(at, size, first, last);
  if (!ProtectLow(reinterpret_cast<void*>(first), last - first, prot)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return reinterpret_cast<LPVOID>(first);
}

std::string TypeText(DWORD type) {
  std::string out;
  if (type & MEM_RESERVE) out += "MEM_RESERVE";
  if (type & MEM_COMMIT) out += out.empty() ? "MEM_COMMIT" : "|MEM_COMMIT";
  if (type & MEM_RELEASE) out += "MEM_RELEASE";
  if (type & MEM_DECOMMIT) out += "MEM_DECOMMIT";
  return out.empty() ? Hex32(type) : out;
}

}  // namespace

bool MapIntoReservation(DWORD start, DWORD size) {
  Reservations& r = reservations();
  std::lock_guard g(r.lock);
  auto at = static_cast<std::uintptr_t>(start);
  if (size == 0 || Holding(r, at, size) == r.ranges.end()) return false;
  std::uintptr_t first, last;
  PagesOf(at, size, first, last);
  return ProtectLow(reinterpret_cast<void*>(first), last - first, kProtRead | kProtWrite);
}

}  // namespace ce::sim

namespace ce {

// Supported: MEM_RESERVE (optionally with MEM_COMMIT) at an address of the
// layer's choosing (an address given with MEM_RESERVE is refused), and
// MEM_COMMIT inside a reservation.
LPVOID VirtualAlloc(LPVOID address, DWORD size, DWORD type, DWORD protect) {
  LPVOID result = nullptr;
  int prot = sim::kProtNone;
  if (size == 0 || !sim::ProtectionOf(protect, prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (type & MEM_RESERVE) {
    if (address != nullptr || (type & ~(MEM_RESERVE | MEM_COMMIT)) != 0)
      SetLastError(ERROR_INVALID_PARAMETER);
    else
      result = sim::Reserve(size, type, prot);
  } else if (type == MEM_COMMIT) {
    result = sim::Commit(address, size, prot);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  host::Trace("VirtualAlloc " + std::to_string(size) + " " + sim::TypeText(type) + " -> " +
              (result ? sim::Hex32(sim::AddressWord(result)) : sim::Outcome(FALSE)));
  return result;
}

BOOL VirtualFree(LPVOID address, DWORD size, DWORD type) {
  sim::Reservations& r = sim::reservations();
  auto at = reinterpret_cast<std::uintptr_t>(address);
  BOOL ok = FALSE;
  {
    std::lock_guard g(r.lock);
    if (type == MEM_RELEASE) {
      auto it = r.ranges.find(at);
      if (size != 0 || it == r.ranges.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
      } else {
        sim::UnmapLow(address, it->second);
        r.ranges.erase(it);
        ok = TRUE;
      }
    } else if (type == MEM_DECOMMIT) {
      if (size == 0 || sim::Holding(r, at, size) == r.ranges.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
      } else {
        std::uintptr_t first, last;
        sim::PagesOf(at, size, first, last);
        sim::ProtectLow(reinterpret_cast<void*>(first), last - first, sim::kProtNone);
        sim::DropLow(reinterpret_cast<void*>(first), last - first);
        ok = TRUE;
      }
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
    }
  }
  host::Trace("VirtualFree " + sim::Hex32(sim::AddressWord(address)) + " " + sim::TypeText(type) +
              " -> " + sim::Outcome(ok));
  return ok;
}

}  // namespace ce
