// posix/open_file.cpp - the one way a file of the unit is opened.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "posix/open_file.h"

#include <cerrno>

#include "ce/errors.h"
#include "ce/files.h"
#include "posix/errno_map.h"
#include "posix/syscalls.h"

namespace ce::host {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) sys().close(fd_);
  fd_ = -1;
}

int UniqueFd::Close() {
  int fd = release();
  return fd >= 0 ? sys().close(fd) : 0;
}

DWORD OpenUnitFile(const UnitPath& path, const OpenRequest& request, OpenedFile& out) {
  const DWORD disposition = request.disposition;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  const bool reads = AsksRead(request.access);
  const bool writes = AsksWrite(request.access);
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (disposition == TRUNCATE_EXISTING && !writes) return ERROR_INVALID_PARAMETER;

  if (path.exists) {
    // Folders, and whatever else is not a plain file (a FIFO would block),
    // cannot be opened as files.
    if (path.isRoot || !S_ISREG(path.st.st_mode)) return ERROR_ACCESS_DENIED;
    if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (IsReadOnly(path.st) && (writes || truncates)) return ERROR_ACCESS_DENIED;
  } else {
    if (!path.parentExists) return ERROR_PATH_NOT_FOUND;
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
      return ERROR_FILE_NOT_FOUND;
  }

  int flags = O_CLOEXEC;
  if (writes || (truncates && path.exists)) {
    flags |= reads || !writes ? O_RDWR : O_WRONLY;  // ftruncate needs a writable fd
  } else {
    flags |= O_RDONLY;
  }
  if (request.append) flags |= O_APPEND;
  if (!path.exists) {
    flags |= O_CREAT;
    if (disposition == CREATE_NEW) flags |= O_EXCL;
  }
  int fd = sys().open(path.host.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EEXIST && disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    return WinErrorFromErrno(errno);
  }
  out.fd = UniqueFd(fd);
  if (!path.exists)
    NoteFolderChange(path.parent, path.haveParentSt ? &path.parentSt : nullptr, {},
                     path.host.filename().native());
  struct stat st;
  if (sys().fstat(fd, &st) != 0) return WinErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (DWORD err =
          AcquireShare(fd, st, request.access, request.share, request.track ? &out.slot : nullptr);
      err != ERROR_SUCCESS)
    return err;
  // Truncate only now: an open that the share modes refuse must not have
  // emptied the file first.
  if (truncates && path.exists && st.st_size != 0 && sys().ftruncate(fd, 0) != 0)
    return WinErrorFromErrno(errno);
  const bool fresh = !path.exists || disposition == CREATE_ALWAYS;
  if (fresh && (request.attributes & FILE_ATTRIBUTE_READONLY) &&
      sys().chmod(path.host.c_str(), st.st_mode & 07555) != 0)
    return WinErrorFromErrno(errno);
  out.existed = path.exists;
  return ERROR_SUCCESS;
}

}  // namespace ce::host
