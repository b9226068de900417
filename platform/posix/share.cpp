// posix/share.cpp - the process's share table and the cross-process flock.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "posix/share.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "ce/errors.h"
#include "ce/files.h"
#include "posix/open_file.h"
#include "posix/syscalls.h"

namespace ce::host {

namespace {

struct Entry {
  unsigned long id;  // the ShareSlot's id
  FileKey key;       // the file
  DWORD access;      // what the open asked for
  DWORD share;       // what it lets others do
};

struct Table {
  std::mutex lock;
  std::vector<Entry> entries;  // every registered open of the process
  unsigned long lastId = 0;    // ids are never reused
};

Table& table() {
  static Table* t = new Table;  // handles may close during exit
  return *t;
}

bool Reads(DWORD access) { return AsksRead(access); }
bool Writes(DWORD access) { return AsksWrite(access); }
bool UsesData(DWORD access) { return Reads(access) || Writes(access); }

bool Conflicts(DWORD access, DWORD share, const Entry& e) {
  return (Reads(access) && !(e.share & FILE_SHARE_READ)) ||
         (Writes(access) && !(e.share & FILE_SHARE_WRITE)) ||
         (Reads(e.access) && !(share & FILE_SHARE_READ)) ||
         (Writes(e.access) && !(share & FILE_SHARE_WRITE));
}

// The flock an open takes; 0 for none.
int LockOf(DWORD access, DWORD share) {
  if (!UsesData(access)) return 0;
  if (!(share & (FILE_SHARE_READ | FILE_SHARE_WRITE))) return LOCK_EX;
  if (share & FILE_SHARE_DELETE) return 0;
  return LOCK_SH;
}

// False only when another open holds a conflicting lock; a file system
// without flock support does not stop the open.
bool TryLock(int fd, int op) {
  int r;
  do r = sys().flock(fd, op | LOCK_NB);
  while (r < 0 && errno == EINTR);
  return r == 0 || errno != EWOULDBLOCK;
}

}  // namespace

ShareSlot& ShareSlot::operator=(ShareSlot&& o) noexcept {
  if (this != &o) {
    Release();
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void ShareSlot::Release() {
  if (id_ == 0) return;
  Table& t = table();
  std::lock_guard g(t.lock);
  std::erase_if(t.entries, [this](const Entry& e) { return e.id == id_; });
  id_ = 0;
}

DWORD AcquireShare(int fd, const struct stat& st, DWORD access, DWORD share, ShareSlot* slot) {
  if (!UsesData(access)) return ERROR_SUCCESS;
  const FileKey key = KeyOf(st);
  Table& t = table();
  std::lock_guard g(t.lock);
  for (const Entry& e : t.entries)
    if (e.key == key && Conflicts(access, share, e)) return ERROR_SHARING_VIOLATION;
  if (int op = LockOf(access, share); op != 0 && !TryLock(fd, op)) return ERROR_SHARING_VIOLATION;
  if (slot) {
    slot->Release();
    slot->id_ = ++t.lastId;
    t.entries.push_back({slot->id_, key, access, share});
  }
  return ERROR_SUCCESS;
}

DWORD CheckDeleteShare(const std::filesystem::path& host, const struct stat& st) {
  const FileKey key = KeyOf(st);
  {
    Table& t = table();
    std::lock_guard g(t.lock);
    for (const Entry& e : t.entries)
      if (e.key == key && !(e.share & FILE_SHARE_DELETE)) return ERROR_SHARING_VIOLATION;
  }
  if (!S_ISREG(st.st_mode)) return ERROR_SUCCESS;
  // Any lock on the file means an open elsewhere (another process, or a
  // stream of this one) that does not share deletion.
  int fd = sys().open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return ERROR_SUCCESS;  // cannot look: let the deletion itself decide
  bool free = TryLock(fd, LOCK_EX);
  sys().close(fd);
  return free ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

}  // namespace ce::host
