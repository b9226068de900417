// posix/crt.cpp - the C runtime's file streams on unit paths, and its
// memory, on POSIX (the shared half: core/crt.cpp).
//
// May contain: POSIX calls (fdopen, posix_memalign, madvise).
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
#include "core/crt_errno.h"
#include "posix/errno_map.h"
#include "core/faults.h"
#include "posix/open_file.h"
#include "posix/unit_path.h"
#include "posix/syscalls.h"

namespace ce {

namespace {

using host::CrtFail;

// A stream mode as an open request, and the mode for fdopen ("r", "w+", ...).
bool OpenRequestOf(const WCHAR* text, host::OpenRequest& r, char (&mode)[3]) {
  host::StreamMode m;
  if (!host::ParseStreamMode(text, m)) return false;
  r.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  r.track = false;  // fclose is the host's: the flock alone ends with it
  r.access = m.plus ? GENERIC_READ | GENERIC_WRITE : m.kind == 'r' ? GENERIC_READ : GENERIC_WRITE;
  r.disposition = m.kind == 'r' ? OPEN_EXISTING : m.kind == 'w' ? CREATE_ALWAYS : OPEN_ALWAYS;
  r.append = m.kind == 'a';
  mode[0] = m.kind;
  mode[1] = m.plus ? '+' : 0;
  mode[2] = 0;
  return true;
}

}  // namespace

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  host::OpenRequest request;
  char hostMode[3];
  if (!path || !OpenRequestOf(mode, request, hostMode))
    return CrtFail(ERROR_INVALID_PARAMETER, static_cast<FILE*>(nullptr));
  host::UnitPath p;
  if (DWORD err = host::ResolveUnitPath(path, p); err != ERROR_SUCCESS)
    return CrtFail(err, static_cast<FILE*>(nullptr));
  host::OpenedFile file;
  if (DWORD err = host::OpenUnitFile(p, request, file); err != ERROR_SUCCESS)
    return CrtFail(err, static_cast<FILE*>(nullptr));
  FILE* stream = host::sys().fdopen(file.fd.get(), hostMode);
  if (!stream) {
    int err = errno;
    host::SetLastErrorFromErrno(err);
    errno = err;
    return nullptr;
  }
  file.fd.release();  // the stream owns it now
  return stream;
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

}  // namespace ce
