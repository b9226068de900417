// posix/mutex.cpp - named mutexes across the processes of one unit image.
//
// A name is a lock file in run/mutex/. Every process that holds a handle to
// the mutex holds a shared flock on that file; the kernel drops the lock when
// the process ends, however it ends (SIGKILL included), which frees the name
// as Windows frees an object whose last handle is gone. "Does the name
// exist" is "can nobody else hold the lock": tried with an exclusive
// non-blocking flock, under a guard lock so that two creators cannot both
// win.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ce/sync.h"
#include "ce/text.h"
#include "core/handles.h"
#include "core/image.h"
#include "core/trace.h"

namespace ce {

namespace {

struct MutexObject : host::KernelObject {
  int fd = -1;      // lock file, shared flock held while open
  bool owner = false;  // created with initial ownership by this process
  ~MutexObject() override {
    if (fd >= 0) ::close(fd);
  }
  DWORD Wait(DWORD) override {
    // Only the owner's own waits are meaningful here; the system uses named
    // mutexes as existence tests only.
    if (owner) return WAIT_OBJECT_0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
};

// Keeps names readable in run/mutex/ and safe as file names.
std::string FileNameOf(const WCHAR* name) {
  std::string utf8 = ToUtf8(name);
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + ".lock";
}

int Flock(int fd, int op) {
  int r;
  do r = ::flock(fd, op);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  auto object = std::make_shared<MutexObject>();
  if (!name || !*name) {
    object->owner = initialOwner != FALSE;
    SetLastError(ERROR_SUCCESS);
    return host::InsertHandle(object);
  }
  std::filesystem::path dir;
  try {
    dir = host::Image().run / "mutex";
  } catch (const host::ImageError&) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int guard = ::open((dir / ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  int fd = ::open((dir / FileNameOf(name)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (guard < 0 || fd < 0) {
    if (guard >= 0) ::close(guard);
    if (fd >= 0) ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  Flock(guard, LOCK_EX);
  bool existed = Flock(fd, LOCK_EX | LOCK_NB) != 0;
  Flock(fd, LOCK_SH);  // converts our exclusive lock, or joins the holders
  Flock(guard, LOCK_UN);
  ::close(guard);
  object->fd = fd;
  object->owner = !existed && initialOwner != FALSE;
  host::Trace("CreateMutexW \"" + ToUtf8(name) + "\" " + (existed ? "exists" : "created"));
  HANDLE h = host::InsertHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReleaseMutex(HANDLE h) {
  auto m = host::Lookup<MutexObject>(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  m->owner = false;
  return TRUE;
}

}  // namespace ce
