// posix/faults.cpp - fault injection on POSIX: the wrappers of the system
// call table that count the calls on the unit's files (the rules and their
// counting: core/faults.cpp, core/faults_armed.cpp).
//
// May contain: POSIX calls (the wrappers).
//
// Counting puts wrappers into the file entries of host::sys(); they count
// the calls on paths below fs/ and on descriptors opened there, and make
// the chosen one fail. The error travels as an errno of its own
// (posix/errno_map.h) so that the caller reports exactly the Windows error
// the setting names.
#include "core/faults.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "core/image.h"
#include "posix/errno_map.h"
#include "posix/syscalls.h"

namespace ce::host {

namespace {

struct Wrapped {
  std::mutex lock;
  std::string fsPrefix;  // the image's fs/ with a final "/"
  std::set<int> fds;     // descriptors open on files below fs/
  Syscalls next{};       // what the wrappers pass the calls on to
  bool installed = false;
};

Wrapped& wrapped() {
  static Wrapped* w = new Wrapped;  // lives through exit handlers
  return *w;
}

// The folder below fs/ that `path` lies in, when it lies below fs/.
bool UnderFs(const char* path, std::string* top = nullptr) {
  Wrapped& w = wrapped();
  std::lock_guard g(w.lock);
  if (!path || !std::string_view(path).starts_with(w.fsPrefix)) return false;
  if (top) {
    std::string_view rest = std::string_view(path).substr(w.fsPrefix.size());
    *top = std::string(rest.substr(0, rest.find('/')));
  }
  return true;
}

// Fails the wrapper's call as the fired rule says (or does not return).
int Refuse(const FaultRule& r) {
  errno = InjectedErrno(RefuseCall(r));
  return -1;
}

int FaultOpen(const char* path, int flags, mode_t mode) {
  Wrapped& w = wrapped();
  std::string top;
  const bool counted = UnderFs(path, &top);
  if (counted) {
    CountCardOpen(top);
    if (auto r = CountFault(FaultOp::Open)) return Refuse(*r);
  }
  int fd = w.next.open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard g(w.lock);
    if (counted)
      w.fds.insert(fd);
    else
      w.fds.erase(fd);  // a number used again for a file elsewhere
  }
  return fd;
}

int FaultClose(int fd) {
  Wrapped& w = wrapped();
  {
    std::lock_guard g(w.lock);
    w.fds.erase(fd);
  }
  return w.next.close(fd);
}

bool Tracked(int fd) {
  Wrapped& w = wrapped();
  std::lock_guard g(w.lock);
  return w.fds.count(fd) != 0;
}

ssize_t FaultRead(int fd, void* buf, size_t n) {
  if (Tracked(fd)) {
    if (auto r = CountFault(FaultOp::Read)) return Refuse(*r);
  }
  return wrapped().next.read(fd, buf, n);
}

ssize_t FaultWrite(int fd, const void* buf, size_t n) {
  if (Tracked(fd)) {
    if (auto r = CountFault(FaultOp::Write)) {
      if (r->effect == FaultEffect::Torn) {
        // The first half reaches the file; the power goes during the rest.
        const size_t half = n / 2;
        ssize_t done = half ? wrapped().next.write(fd, buf, half) : 0;
        TearWrite(*r, done < 0 ? 0 : static_cast<size_t>(done), n);
      }
      return Refuse(*r);
    }
  }
  return wrapped().next.write(fd, buf, n);
}

// A call on a path: counted as `op` when the path is one of the unit's.
template <class Call, class... Args>
int PathCall(FaultOp op, const char* path, Call call, Args... args) {
  if (UnderFs(path)) {
    if (auto r = CountFault(op)) return Refuse(*r);
  }
  return call(args...);
}

int FaultRename(const char* from, const char* to) {
  return PathCall(FaultOp::Rename, from, wrapped().next.rename, from, to);
}
int FaultUnlink(const char* path) { return PathCall(FaultOp::Delete, path, wrapped().next.unlink, path); }
int FaultRmdir(const char* path) { return PathCall(FaultOp::Delete, path, wrapped().next.rmdir, path); }
int FaultMkdir(const char* path, mode_t mode) {
  return PathCall(FaultOp::Mkdir, path, wrapped().next.mkdir, path, mode);
}

void Uninstall(Wrapped& w) {
  if (!w.installed) return;
  Syscalls& t = sys();
  t.open = w.next.open;
  t.close = w.next.close;
  t.read = w.next.read;
  t.write = w.next.write;
  t.rename = w.next.rename;
  t.unlink = w.next.unlink;
  t.rmdir = w.next.rmdir;
  t.mkdir = w.next.mkdir;
  w.installed = false;
}

}  // namespace

void CountFaultCalls(bool on) {
  Wrapped& w = wrapped();
  std::lock_guard g(w.lock);
  Uninstall(w);
  w.fds.clear();
  if (!on) return;
  w.fsPrefix = Image().fs.string() + "/";
  Syscalls& t = sys();
  w.next = t;
  t.open = FaultOpen;
  t.close = FaultClose;
  t.read = FaultRead;
  t.write = FaultWrite;
  t.rename = FaultRename;
  t.unlink = FaultUnlink;
  t.rmdir = FaultRmdir;
  t.mkdir = FaultMkdir;
  w.installed = true;
}

}  // namespace ce::host
