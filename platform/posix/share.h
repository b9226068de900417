// posix/share.h - Windows share modes for the files of the unit.
//
// Within the process the rules are Windows's own: an open that asks to read
// (write) fails with ERROR_SHARING_VIOLATION while another open of the file
// does not share reading (writing), and an open that does not share reading
// (writing) fails while another open reads (writes). Opens that ask for
// neither take no part, as on Windows.
//
// Across processes a non-blocking flock carries the coarse part: an open
// that shares neither reading nor writing holds an exclusive lock, any other
// open a shared one (none when it shares deletion), so an exclusive open in
// one process and any open in another exclude each other, and deleting or
// renaming a file that another process holds open fails. The finer rules
// (a writer against an open that shares reading only) hold within one
// process only.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "ce/types.h"

namespace ce::host {

// One file, whatever name it was opened under.
struct FileKey {
  dev_t dev;  // device of the file
  ino_t ino;  // inode of the file
  bool operator==(const FileKey&) const = default;
};
inline FileKey KeyOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The registration of one open handle in the process's share table; the
// open counts until the slot is released or destroyed.
class ShareSlot {
 public:
  ShareSlot() = default;
  ShareSlot(const ShareSlot&) = delete;
  ShareSlot& operator=(const ShareSlot&) = delete;
  ShareSlot(ShareSlot&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  ShareSlot& operator=(ShareSlot&& o) noexcept;
  ~ShareSlot() { Release(); }
  void Release();

 private:
  friend DWORD AcquireShare(int, const struct stat&, DWORD, DWORD, ShareSlot*);
  unsigned long id_ = 0;  // entry in the table; 0 when not registered
};

// Checks an open of the file behind `fd` asking `access` and sharing
// `share` against the other opens, takes the cross-process lock on `fd`,
// and, when `slot` is given, registers the open in the process's table
// (the C runtime's streams only check and lock: their lock ends with
// fclose). ERROR_SUCCESS or ERROR_SHARING_VIOLATION.
DWORD AcquireShare(int fd, const struct stat& st, DWORD access, DWORD share, ShareSlot* slot);

// Whether the file at `host` may be deleted or renamed away now: no open in
// this process that does not share deletion, no lock of another process.
// ERROR_SUCCESS or ERROR_SHARING_VIOLATION.
DWORD CheckDeleteShare(const std::filesystem::path& host, const struct stat& st);

}  // namespace ce::host
