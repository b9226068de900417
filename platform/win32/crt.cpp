// win32/crt.cpp - C-runtime streams on unit paths, with the Windows C
// runtime's _wfopen on the resolved path, and its memory (the shared half:
// core/crt.cpp).
//
// May contain: Windows and MSVCRT calls.
//
// Streams are binary whatever the mode says, as on the host backend, so
// that both builds read and write the same bytes. A read-only file is not
// opened for writing (Wine as root would).
#include "ce/crt.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "core/crt_errno.h"
#include "core/faults.h"
#include "win32/unit_path.h"
#include "win32/native.h"

namespace ce {

namespace {

using host::CrtFail;

// A stream mode for the Windows C runtime (binary), and whether the
// stream writes.
bool NativeMode(const WCHAR* text, std::wstring& native, bool& writes) {
  host::StreamMode m;
  if (!host::ParseStreamMode(text, m)) return false;
  native.assign(1, static_cast<wchar_t>(m.kind));
  if (m.plus) native += L'+';
  native += L'b';
  writes = m.plus || m.kind != 'r';
  return true;
}

}  // namespace

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  std::wstring native;
  bool writes = false;
  if (!path || !NativeMode(mode, native, writes))
    return CrtFail(ERROR_INVALID_PARAMETER, static_cast<FILE*>(nullptr));
  win32::UnitPath p;
  if (DWORD err = win32::ResolveUnitPath(path, p); err != ERROR_SUCCESS)
    return CrtFail(err, static_cast<FILE*>(nullptr));
  if (p.isRoot || p.IsFolder()) return CrtFail(ERROR_ACCESS_DENIED, static_cast<FILE*>(nullptr));
  if (!p.exists && !p.parentExists) return CrtFail(ERROR_PATH_NOT_FOUND, static_cast<FILE*>(nullptr));
  if (!p.exists && mode[0] == u'r') return CrtFail(ERROR_FILE_NOT_FOUND, static_cast<FILE*>(nullptr));
  if (writes && p.exists && (p.attributes & FILE_ATTRIBUTE_READONLY))
    return CrtFail(ERROR_ACCESS_DENIED, static_cast<FILE*>(nullptr));
  if (win32::OpenFaults(p)) return CrtFail(GetLastError(), static_cast<FILE*>(nullptr));
  FILE* stream = ::_wfopen(p.host.c_str(), native.c_str());
  if (!stream) {
    ::DWORD err = ::GetLastError();
    return CrtFail(err ? static_cast<DWORD>(err) : ERROR_ACCESS_DENIED, static_cast<FILE*>(nullptr));
  }
  return stream;
}

void* malloc(size_t bytes) {
  if (host::FaultHits(host::FaultOp::Alloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::malloc(bytes);
}

}  // namespace ce
