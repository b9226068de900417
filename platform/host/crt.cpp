// host/crt.cpp - the C runtime's file streams on unit paths.
//
// A stream opens through the same code as CreateFileW (resolution, the
// read-only rule, share modes: a stream shares reading and writing, as the
// Windows C runtime's streams do) and then becomes an ordinary host FILE*.
// Failures set both the last error and errno, errno as the Windows C
// runtime derives it from the last error.
#include "ce/crt.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "host/crt_errno.h"
#include "host/errno_map.h"
#include "host/faults.h"
#include "host/open_file.h"
#include "host/paths.h"
#include "host/syscalls.h"

namespace ce {

namespace {

using host::CrtFail;

// A stream mode ("rb", "w+", "a+b", ...) as an open request.
struct StreamMode {
  host::OpenRequest request;  // how the file is opened
  char host[3] = {};          // the mode for fdopen ("r", "w+", ...)
};

bool ParseMode(const WCHAR* text, StreamMode& out) {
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
  host::OpenRequest& r = out.request;
  r.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  r.track = false;  // fclose is the host's: the flock alone ends with it
  r.access = plus ? GENERIC_READ | GENERIC_WRITE : kind == u'r' ? GENERIC_READ : GENERIC_WRITE;
  r.disposition = kind == u'r' ? OPEN_EXISTING : kind == u'w' ? CREATE_ALWAYS : OPEN_ALWAYS;
  r.append = kind == u'a';
  out.host[0] = static_cast<char>(kind);
  out.host[1] = plus ? '+' : 0;
  return true;
}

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

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  StreamMode m;
  if (!path || !ParseMode(mode, m))
    return CrtFail(ERROR_INVALID_PARAMETER, static_cast<FILE*>(nullptr));
  host::UnitPath p;
  if (DWORD err = host::ResolveUnitPath(path, p); err != ERROR_SUCCESS)
    return CrtFail(err, static_cast<FILE*>(nullptr));
  host::OpenedFile file;
  if (DWORD err = host::OpenUnitFile(p, m.request, file); err != ERROR_SUCCESS)
    return CrtFail(err, static_cast<FILE*>(nullptr));
  FILE* stream = host::sys().fdopen(file.fd.get(), m.host);
  if (!stream) {
    int err = errno;
    host::SetLastErrorFromErrno(err);
    errno = err;
    return nullptr;
  }
  file.fd.release();  // the stream owns it now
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
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A block of whole 2 MB pages or more (a document's element blocks)
  // starts on such a page and asks for huge pages: it is then faulted in
  // 2 MB at a time instead of 4 KB, which is most of a cold load's time,
  // and walked with fewer TLB misses. ::free takes it back as any other.
  constexpr size_t kHugePage = size_t{2} << 20;
  if (bytes >= kHugePage) {
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, bytes) != 0) {
      errno = ENOMEM;
      return nullptr;
    }
    madvise(block, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    return block;
  }
#endif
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
