// core/handles.h - the process's handle table.
//
// Every HANDLE of the layer (files, searches, devices, mutexes, processes)
// indexes this table; the object behind it is destroyed when the last
// handle to it is closed.
#pragma once

#include <memory>

#include "ce/types.h"

namespace ce::host {

struct KernelObject {
  virtual ~KernelObject() = default;
  // Called by CloseHandle before the object is dropped; may fail (e.g. a
  // final write back).
  virtual bool Close() { return true; }
  // WaitForSingleObject on this object; objects that cannot be waited on
  // fail with ERROR_INVALID_HANDLE.
  virtual DWORD Wait(DWORD milliseconds);
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> Lookup(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes the entry; returns the object (null for a bad handle).
std::shared_ptr<KernelObject> RemoveHandle(HANDLE h);

// RAII for a HANDLE of the layer: closes it when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept;
  ~UniqueHandle();
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace ce::host
