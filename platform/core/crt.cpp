// core/crt.cpp - the half of the C runtime's file calls that both backends
// share: code page 936 paths, the stream mode's syntax, remove and rename
// over the file calls. The backends open the stream (_wfopen) and give
// memory (malloc).
#include "ce/crt.h"

#include <cstring>
#include <string>

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "core/crt_errno.h"

namespace ce {

namespace {

using host::CrtFail;

// A code page 936 path in UTF-16; false when it does not convert.
bool FromAnsi(const char* text, std::u16string& out) {
  int n = MultiByteToWideChar(ANSI_CODE_PAGE, 0, text, -1, nullptr, 0);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(ANSI_CODE_PAGE, 0, text, -1, out.data(), n) != n) return false;
  out.pop_back();  // the converted zero
  return true;
}

}  // namespace

namespace host {

bool ParseStreamMode(const WCHAR* text, StreamMode& out) {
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
  out.kind = static_cast<char>(kind);
  out.plus = plus;
  return true;
}

}  // namespace host

FILE* fopen(const char* path, const char* mode) {
  std::u16string widePath;
  if (!path || !mode || !FromAnsi(path, widePath))
    return CrtFail(ERROR_INVALID_PARAMETER, static_cast<FILE*>(nullptr));
  std::u16string wideMode(mode, mode + std::strlen(mode));  // modes are ASCII
  return _wfopen(widePath.c_str(), wideMode.c_str());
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
