// posix/open_file.h - opening a file of the unit with Windows rules.
//
// CreateFileW, CopyFileW and the C runtime's streams all open through here,
// so the dispositions, the read-only rule and the share modes are the same
// for each of them.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include "ce/files.h"
#include "ce/types.h"
#include "posix/unit_path.h"
#include "posix/share.h"

namespace ce::host {

// A host file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes now and reports what close said (0, or -1 with errno).
  int Close();

 private:
  int fd_ = -1;
};

struct OpenRequest {
  DWORD access = 0;       // GENERIC_READ | GENERIC_WRITE
  DWORD share = 0;        // FILE_SHARE_*
  DWORD disposition = 0;  // CREATE_NEW .. TRUNCATE_EXISTING
  DWORD attributes = 0;   // a new file with FILE_ATTRIBUTE_READONLY is made read-only
  bool append = false;    // every write goes to the end (C runtime "a" modes)
  bool track = true;      // registered in the share table (handles; not streams)
};

struct OpenedFile {
  UniqueFd fd;           // open with O_CLOEXEC
  ShareSlot slot;        // the open's place in the share table (when tracked)
  bool existed = false;  // the file was there before
};

// Opens `path` as `request` says. ERROR_SUCCESS, or the Windows error:
// 2/3 missing, 80 CREATE_NEW on an existing file, 5 for a folder or for
// writing, truncating or replacing a read-only file, 32 sharing, and what
// the host calls fail with.
DWORD OpenUnitFile(const UnitPath& path, const OpenRequest& request, OpenedFile& out);

// What an access mask asks for: reading (GENERIC_EXECUTE reads too) and
// writing.
inline bool AsksRead(DWORD access) {
  return (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE)) != 0;
}
inline bool AsksWrite(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL)) != 0; }

// True when the mode bits say read-only: no write bit at all. Checked by
// hand because root may write anything.
inline bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

}  // namespace ce::host
