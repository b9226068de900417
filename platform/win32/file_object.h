// win32/file_object.h - an open file of the unit: a Windows file handle
// held in the layer's handle table (core/handles.h), so that the system
// code's HANDLEs work the same with both backends.
//
// May contain: declarations of the Windows backend, seen only by platform/win32/ and its own tests.
#pragma once

#include "ce/types.h"
#include "core/handles.h"

namespace ce::win32 {

struct FileObject : host::KernelObject {
  HANDLE native = nullptr;  // the Windows handle
  DWORD access = 0;         // what CreateFileW asked for
  ~FileObject() override;
  bool Close() override;
};

}  // namespace ce::win32
