// posix/files.cpp - the file calls of ce/files.h on the unit image.
//
// Every call resolves its unit paths first (posix/unit_path.h), checks what
// Windows checks before touching anything (missing entries, folders, the
// read-only attribute, share modes), and only then makes the host call; a
// host call that fails anyway reports its errno through posix/errno_map.h.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "ce/files.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "posix/attributes.h"
#include "posix/errno_map.h"
#include "core/fail.h"
#include "core/handles.h"
#include "posix/open_file.h"
#include "posix/unit_path.h"
#include "posix/share.h"
#include "posix/syscalls.h"
#include "sim/devices.h"

namespace ce {

namespace {

// An open file: the HANDLE of CreateFileW.
struct FileObject : host::KernelObject {
  host::OpenedFile file;  // descriptor and share-table entry
  DWORD access = 0;       // what CreateFileW asked for
  // The descriptor's file position as the calls on this handle left it, or
  // -1 when not known (after a failed read or write): the stream hint below
  // need not ask the system for it after every read.
  std::atomic<off_t> position{0};
  bool Close() override {
    file.slot.Release();
    if (file.fd.Close() != 0) {
      host::SetLastErrorFromErrno();
      return false;
    }
    return true;
  }
};

std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = host::Lookup<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

using host::Fail;

template <class T = BOOL>
T FailErrno(T result = FALSE) {
  host::SetLastErrorFromErrno();
  return result;
}

// After this process made or removed the entry `path` in its folder.
void NoteAdded(const host::UnitPath& path) {
  host::NoteFolderChange(path.parent, path.haveParentSt ? &path.parentSt : nullptr, {},
                         path.host.filename().native());
}
void NoteRemoved(const host::UnitPath& path) {
  host::NoteFolderChange(path.parent, path.haveParentSt ? &path.parentSt : nullptr,
                         path.host.filename().native(), {});
}

// Reads of at least this many bytes at once, on a handle that only reads,
// are taken for a stream read once (the updater's package, the source of a
// copy). The text loaders read 64 KiB at a time and a text may well be
// loaded again (a manifest loaded a second time would come from the disk):
// their reads stay below this.
constexpr DWORD kStreamRead = 128 * 1024;

// Hands the page cache back the `count` bytes just read before the file
// position of `fd`: a file read once as a stream need not stay in memory,
// and the files written from it then take the pages just freed instead of
// memory the machine has to find first (on a busy host the larger part of
// writing a large file). A hint: nothing read or written changes, a later
// read of the same bytes finds them on the disk.
//
// The page cache keeps a file in folios of up to 2 MiB, and only a folio that
// lies wholly in the range is handed back: a range of just the bytes read
// leaves every folio that straddles its start or its end, which for a file
// read in 256 KiB pieces is most of them (measured: 821 of 1,024 MiB of the
// package still cached after an install). So the range starts at the 2 MiB
// boundary at or before the read: what the read before left at its end
// goes with this one.
constexpr off_t kLargestFolio = 2 * 1024 * 1024;

void ForgetStreamRead(int fd, DWORD count, off_t end) {
#ifdef POSIX_FADV_DONTNEED
  if (end < 0) end = host::sys().lseek(fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(count)) return;
  const off_t start = (end - static_cast<off_t>(count)) / kLargestFolio * kLargestFolio;
  ::posix_fadvise(fd, start, end - start, POSIX_FADV_DONTNEED);
#else
  (void)fd;
  (void)count;
  (void)end;
#endif
}

// Resolves `path` and requires the entry to exist.
DWORD ResolveExisting(LPCWSTR path, host::UnitPath& out) {
  if (DWORD err = host::ResolveUnitPath(path, out); err != ERROR_SUCCESS) return err;
  return out.exists ? ERROR_SUCCESS : host::MissingError(out);
}

}  // namespace

// ---- handles ---------------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
  if (name && sim::IsDeviceName(name)) return sim::OpenDevice(name, access, share, disposition);
  host::UnitPath path;
  if (DWORD err = host::ResolveUnitPath(name, path); err != ERROR_SUCCESS) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<FileObject>();
  host::OpenRequest request;
  request.access = access;
  request.share = share;
  request.disposition = disposition;
  request.attributes = flags & 0xFFFF;  // the high bits are FILE_FLAG_* hints
  if (DWORD err = host::OpenUnitFile(path, request, object->file); err != ERROR_SUCCESS) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  object->access = access;
  HANDLE h = host::InsertHandle(std::move(object));
  const bool always = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(always && path.exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) {
  if (read) *read = 0;
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (ov) return Fail(ERROR_INVALID_PARAMETER);  // no overlapped files on the unit
  if (!host::AsksRead(f->access)) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && toRead != 0) return Fail(ERROR_NOACCESS);
  auto* p = static_cast<char*>(buffer);
  DWORD done = 0;
  const off_t start = f->position.exchange(-1);
  while (done < toRead) {
    ssize_t n = host::sys().read(f->file.fd.get(), p + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (read) *read = done;
      return FailErrno();
    }
    if (n == 0) break;  // end of file: success with what was there
    done += static_cast<DWORD>(n);
  }
  const off_t end = start < 0 ? -1 : start + static_cast<off_t>(done);
  f->position = end;
  if (done >= kStreamRead && !host::AsksWrite(f->access)) ForgetStreamRead(f->file.fd.get(), done, end);
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) {
  if (written) *written = 0;
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (ov) return Fail(ERROR_INVALID_PARAMETER);
  if (!host::AsksWrite(f->access)) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && toWrite != 0) return Fail(ERROR_NOACCESS);
  auto* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  const off_t start = f->position.exchange(-1);
  while (done < toWrite) {
    ssize_t n = host::sys().write(f->file.fd.get(), p + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (written) *written = done;
      return n == 0 ? Fail(ERROR_DISK_FULL) : FailErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (start >= 0) f->position = start + static_cast<off_t>(done);
  if (written) *written = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
  auto f = FileOf(h);
  if (!f) return INVALID_SET_FILE_POINTER;
  const int fd = f->file.fd.get();
  // Without the high part the distance is a signed 32-bit value.
  const std::int64_t move =
      distanceHigh ? static_cast<std::int64_t>(
                         (static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                         static_cast<DWORD>(distance))
                   : static_cast<std::int64_t>(distance);
  std::int64_t base = 0;
  if (method == FILE_CURRENT) {
    off_t cur = host::sys().lseek(fd, 0, SEEK_CUR);
    if (cur < 0) return FailErrno(INVALID_SET_FILE_POINTER);
    base = cur;
  } else if (method == FILE_END) {
    struct stat st;
    if (host::sys().fstat(fd, &st) != 0) return FailErrno(INVALID_SET_FILE_POINTER);
    base = st.st_size;
  } else if (method != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  std::int64_t pos;
  if (__builtin_add_overflow(base, move, &pos))
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  if (pos < 0) return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  if (!distanceHigh && pos > 0xFFFFFFFFLL)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  f->position = -1;
  if (host::sys().lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0)
    return FailErrno(INVALID_SET_FILE_POINTER);
  f->position = static_cast<off_t>(pos);
  if (distanceHigh) *distanceHigh = static_cast<LONG>(pos >> 32);
  // A position whose low part is 0xFFFFFFFF is told from a failure by this.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
  auto f = FileOf(h);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (host::sys().fstat(f->file.fd.get(), &st) != 0) return FailErrno(INVALID_FILE_SIZE);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);  // as SetFilePointer: tells 0xFFFFFFFF from a failure
  return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!host::AsksWrite(f->access)) return Fail(ERROR_ACCESS_DENIED);
  const int fd = f->file.fd.get();
  off_t cur = host::sys().lseek(fd, 0, SEEK_CUR);
  if (cur < 0 || host::sys().ftruncate(fd, cur) != 0) return FailErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!host::AsksWrite(f->access)) return Fail(ERROR_ACCESS_DENIED);
  if (host::sys().fsync(f->file.fd.get()) != 0) return FailErrno();
  return TRUE;
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  struct stat st;
  if (host::sys().fstat(f->file.fd.get(), &st) != 0) return FailErrno();
  if (creation) *creation = host::FileTimeOf(st.st_mtim);
  if (lastAccess) *lastAccess = host::FileTimeOf(st.st_atim);
  if (lastWrite) *lastWrite = host::FileTimeOf(st.st_mtim);
  return TRUE;
}

BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto f = FileOf(h);
  if (!f) return FALSE;
  if (!host::AsksWrite(f->access)) return Fail(ERROR_ACCESS_DENIED);
  auto toSpec = [](const FILETIME* ft) {
    if (!ft) return timespec{0, UTIME_OMIT};
    constexpr std::int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
    const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) |
                                                         ft->dwLowDateTime);
    return timespec{static_cast<time_t>(ticks / 10000000 - kEpochDiff), static_cast<long>(ticks % 10000000 * 100)};
  };
  const struct timespec times[2] = {toSpec(lastAccess), toSpec(lastWrite)};
  if (host::sys().futimens(f->file.fd.get(), times) != 0) return FailErrno();
  return TRUE;
}

// ---- names -----------------------------------------------------------------------

DWORD GetFileAttributesW(LPCWSTR path) {
  host::UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS)
    return Fail(err, INVALID_FILE_ATTRIBUTES);
  return host::AttributesOf(p.st);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(ERROR_INVALID_PARAMETER);
  host::UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (p.isRoot) return Fail(ERROR_ACCESS_DENIED);
  // Only READONLY is kept; it is the host's write bits. Clearing it gives
  // the owner write access back, which is what a person would do by hand.
  const mode_t mode = p.st.st_mode & 07777;
  mode_t want = mode;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    want = mode & ~static_cast<mode_t>(0222);
  else if (host::IsReadOnly(p.st))
    want = mode | S_IWUSR;
  if (want != mode && host::sys().chmod(p.host.c_str(), want) != 0) return FailErrno();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  host::UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (S_ISDIR(p.st.st_mode) || host::IsReadOnly(p.st)) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD err = host::CheckDeleteShare(p.host, p.st); err != ERROR_SUCCESS) return Fail(err);
  if (host::sys().unlink(p.host.c_str()) != 0) return FailErrno();
  NoteRemoved(p);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, 0); }

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  host::UnitPath src, dst;
  if (DWORD err = ResolveExisting(from, src); err != ERROR_SUCCESS) return Fail(err);
  if (DWORD err = host::ResolveUnitPath(to, dst, &src); err != ERROR_SUCCESS) return Fail(err);
  if (src.isRoot || dst.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!dst.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  std::filesystem::path target = dst.host;
  if (dst.exists && dst.host == src.host) {
    // The same entry under another case: a rename to the case given.
    target = dst.parent / ToUtf8(dst.leaf);
    if (target == src.host) return TRUE;
  } else if (dst.exists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(dst.st.st_mode) || S_ISDIR(src.st.st_mode) || host::IsReadOnly(dst.st))
      return Fail(ERROR_ACCESS_DENIED);
    if (DWORD err = host::CheckDeleteShare(dst.host, dst.st); err != ERROR_SUCCESS)
      return Fail(err);
  }
  if (DWORD err = host::CheckDeleteShare(src.host, src.st); err != ERROR_SUCCESS) return Fail(err);
  if (host::sys().rename(src.host.c_str(), target.c_str()) != 0) return FailErrno();
  if (src.parent == dst.parent) {
    // One change of one folder (its status as the later lookup saw it).
    host::NoteFolderChange(dst.parent, dst.haveParentSt ? &dst.parentSt : nullptr,
                           src.host.filename().native(), target.filename().native());
  } else {
    NoteRemoved(src);
    host::NoteFolderChange(dst.parent, dst.haveParentSt ? &dst.parentSt : nullptr, {},
                           target.filename().native());
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  host::UnitPath src, dst;
  if (DWORD err = ResolveExisting(from, src); err != ERROR_SUCCESS) return Fail(err);
  if (DWORD err = host::ResolveUnitPath(to, dst); err != ERROR_SUCCESS) return Fail(err);
  host::OpenRequest readSrc;
  readSrc.access = GENERIC_READ;
  readSrc.share = FILE_SHARE_READ;
  readSrc.disposition = OPEN_EXISTING;
  host::OpenedFile in;
  if (DWORD err = host::OpenUnitFile(src, readSrc, in); err != ERROR_SUCCESS) return Fail(err);
  host::OpenRequest writeDst;
  writeDst.access = GENERIC_WRITE;
  writeDst.disposition = failIfExists ? CREATE_NEW : CREATE_ALWAYS;
  host::OpenedFile out;
  if (DWORD err = host::OpenUnitFile(dst, writeDst, out); err != ERROR_SUCCESS) return Fail(err);

  // A copy that fails half-way leaves no half file behind.
  auto abandon = [&](DWORD err) {
    out.slot.Release();
    out.fd.reset();
    host::sys().unlink(dst.host.c_str());
    return Fail(err);
  };
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = host::sys().read(in.fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(host::WinErrorFromErrno(errno));
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w =
          host::sys().write(out.fd.get(), buffer.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return abandon(w == 0 ? ERROR_DISK_FULL : host::WinErrorFromErrno(errno));
      off += w;
    }
  }
  // Windows keeps the time of the last write and the attributes.
  const struct timespec times[2] = {src.st.st_atim, src.st.st_mtim};
  host::sys().futimens(out.fd.get(), times);
  if (host::IsReadOnly(src.st)) {
    struct stat st;
    if (host::sys().fstat(out.fd.get(), &st) == 0)
      host::sys().chmod(dst.host.c_str(), st.st_mode & 07555);
  }
  out.slot.Release();
  if (out.fd.Close() != 0) return abandon(host::WinErrorFromErrno(errno));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  host::UnitPath p;
  if (DWORD err = host::ResolveUnitPath(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (p.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!p.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  if (host::sys().mkdir(p.host.c_str(), 0777) != 0) return FailErrno();
  NoteAdded(p);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  host::UnitPath p;
  if (DWORD err = ResolveExisting(path, p); err != ERROR_SUCCESS) return Fail(err);
  if (p.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!S_ISDIR(p.st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (host::IsReadOnly(p.st)) return Fail(ERROR_ACCESS_DENIED);
  if (host::sys().rmdir(p.host.c_str()) != 0) {
    // POSIX lets rmdir say EEXIST for a folder that is not empty.
    return Fail(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY
                                                      : host::WinErrorFromErrno(errno));
  }
  NoteRemoved(p);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, std::uint64_t* freeToCaller, std::uint64_t* total,
                         std::uint64_t* totalFree) {
  host::UnitPath p;
  if (DWORD err = ResolveExisting(path ? path : u"\\", p); err != ERROR_SUCCESS) return Fail(err);
  if (!S_ISDIR(p.st.st_mode)) return Fail(ERROR_DIRECTORY);
  struct statvfs vfs;
  if (host::sys().statvfs(p.host.c_str(), &vfs) != 0) return FailErrno();
  const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (freeToCaller) *freeToCaller = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  if (total) *total = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
  if (totalFree) *totalFree = static_cast<std::uint64_t>(vfs.f_bfree) * unit;
  return TRUE;
}

}  // namespace ce
