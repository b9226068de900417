// core/handles.cpp - the handle table and CloseHandle.
//
// Handles are small multiples of 4 (as on Windows), never 0 and never
// INVALID_HANDLE_VALUE. Freed slots are reused.
#include "core/handles.h"

#include <mutex>
#include <vector>

#include "ce/errors.h"
#include "ce/files.h"

namespace ce::host {

namespace {

// InsertHandle fills a slot, RemoveHandle empties it and puts its number in `free`, and `lock`
// guards both vectors. `slots` never shrinks, so a slot's number, and with it the handle's value,
// stays fixed while the object is in the table.
struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<KernelObject>> slots;  // slot i is handle (i + 1) * 4
  std::vector<size_t> free;                          // free slot numbers
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may close during exit
  return *t;
}

// Handle 12 gives slot 2. Only the form of the value is checked here; callers compare the slot
// with the table's size under the lock.
bool SlotOf(HANDLE h, size_t& slot) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == 0 || (v & 3) != 0 || h == INVALID_HANDLE_VALUE) return false;
  slot = v / 4 - 1;
  return true;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = table();
  std::lock_guard g(t.lock);
  size_t slot;
  // The slot freed last is used first, so a closed handle's value can return at the next insert
  // and then names the new object.
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  size_t slot;
  if (!SlotOf(h, slot)) return nullptr;
  Table& t = table();
  std::lock_guard g(t.lock);
  // The returned pointer shares ownership, so the object outlives a CloseHandle made by another
  // thread during the call.
  return slot < t.slots.size() ? t.slots[slot] : nullptr;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE h) {
  size_t slot;
  if (!SlotOf(h, slot)) return nullptr;
  Table& t = table();
  std::lock_guard g(t.lock);
  // A second close finds the slot empty and stops here, which keeps its number from entering
  // `free` twice.
  if (slot >= t.slots.size() || !t.slots[slot]) return nullptr;
  auto object = std::move(t.slots[slot]);
  t.slots[slot].reset();
  t.free.push_back(slot);
  return object;
}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& o) noexcept {
  if (this != &o) {
    if (*this) ce::CloseHandle(h_);
    h_ = o.release();
  }
  return *this;
}

UniqueHandle::~UniqueHandle() {
  if (*this) ce::CloseHandle(h_);
}

}  // namespace ce::host

namespace ce {

BOOL CloseHandle(HANDLE h) {
  auto object = host::RemoveHandle(h);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The entry is already gone and the table's lock released, so the handle is invalid even when
  // Close fails, and Close may itself use handles without deadlock.
  return object->Close() ? TRUE : FALSE;
}

}  // namespace ce

namespace ce::host {

DWORD KernelObject::Wait(DWORD) {
  ce::SetLastError(ERROR_INVALID_HANDLE);
  return 0xFFFFFFFF;  // WAIT_FAILED
}

}  // namespace ce::host

#include "ce/sync.h"

namespace ce {

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  auto object = host::LookupHandle(h);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Waits without the table's lock, so other threads can still open and close handles meanwhile.
  return object->Wait(milliseconds);
}

}  // namespace ce
