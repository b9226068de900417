// win32/crt.cpp - C-runtime streams on unit paths, with the Windows C
// runtime's _wfopen on the resolved path.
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
#include "host/crt_errno.h"
#include "host/faults.h"
#include "win32/unit_path.h"
#include "win32/native.h"

namespace ce {

namespace {

using host::CrtFail;

// "r", "w+", "a+b", ...: the mode for the Windows C runtime (binary), and
// whether the stream writes.
bool ParseMode(const WCHAR* text, std::wstring& native, bool& writes) {
  if (!text) return false;
  const WCHAR kind = text[0];
  if (kind != u'r' && kind != u'w' && kind != u'a') return false;
  bool plus = false;
  for (const WCHAR* p = text + 1; *p; ++p) {
    if (*p == u'+' && !plus)
      plus = true;
    else if (*p != u'b' && *p != u't')
      return false;
  }
  native.assign(1, static_cast<wchar_t>(kind));
  if (plus) native += L'+';
  native += L'b';
  writes = plus || kind != u'r';
  return true;
}

bool FromAnsi(const char* text, std::u16string& out) {
  int n = MultiByteToWideChar(ANSI_CODE_PAGE, 0, text, -1, nullptr, 0);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(ANSI_CODE_PAGE, 0, text, -1, out.data(), n) != n) return false;
  out.pop_back();
  return true;
}

}  // namespace

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  std::wstring native;
  bool writes = false;
  if (!path || !ParseMode(mode, native, writes))
    return CrtFail(ERROR_INVALID_PARAMETER, static_cast<FILE*>(nullptr));
  win32::UnitPath p;
  if (DWORD err = win32::ResolveUnitPath(path, p); err != ERROR_SUCCESS)
    return CrtFail(err, static_cast<FILE*>(nullptr));
  if (p.isRoot || p.IsFolder()) return CrtFail(ERROR_ACCESS_DENIED, static_cast<FILE*>(nullptr));
  if (!p.exists && !p.parentExists) return CrtFail(ERROR_PATH_NOT_FOUND, static_cast<FILE*>(nullptr));
  if (!p.exists && mode[0] == u'r') return CrtFail(ERROR_FILE_NOT_FOUND, static_cast<FILE*>(nullptr));
  if (writes && p.exists && (p.attributes & FILE_ATTRIBUTE_READONLY))
    return CrtFail(ERROR_ACCESS_DENIED, static_cast<FILE*>(nullptr));
  FILE* stream = ::_wfopen(p.host.c_str(), native.c_str());
  if (!stream) {
    ::DWORD err = ::GetLastError();
    return CrtFail(err ? static_cast<DWORD>(err) : ERROR_ACCESS_DENIED, static_cast<FILE*>(nullptr));
  }
  return stream;
}

FILE* fopen(const char* path, const char* mode) {
  std::u16string widePath;
  if (!path || !mode || !FromAnsi(path, widePath))
    return CrtFail(ERROR_INVALID_PARAMETER, static_cast<FILE*>(nullptr));
  std::u16string wideMode(mode, mode + std::strlen(mode));  // modes are ASCII
  return _wfopen(widePath.c_str(), wideMode.c_str());
}

void* malloc(size_t bytes) {
  if (host::FaultHits(host::FaultOp::Alloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::malloc(bytes);
}

int _wremove(const WCHAR* path) {
  if (!path) return CrtFail(ERROR_INVALID_PARAMETER, -1);
  return DeleteFileW(path) ? 0 : CrtFail(GetLastError(), -1);
}

int remove(const char* path) {
  std::u16string widePath;
  if (!path || !FromAnsi(path, widePath)) return CrtFail(ERROR_INVALID_PARAMETER, -1);
  return _wremove(widePath.c_str());
}

int _wrename(const WCHAR* from, const WCHAR* to) {
  if (!from || !to) return CrtFail(ERROR_INVALID_PARAMETER, -1);
  return MoveFileExW(from, to, 0) ? 0 : CrtFail(GetLastError(), -1);
}

}  // namespace ce
