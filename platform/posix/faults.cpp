// posix/faults.cpp - fault injection on POSIX: the armed rules and their
// wrappers of the system call table (the rules' parser: core/faults.cpp).
//
// May contain: POSIX calls (the wrappers, the power loss by SIGKILL).
//
// Armed rules replace the file entries of host::sys() with wrappers that
// count the calls on the unit's files and make the chosen one fail; the
// error travels as an errno of its own (posix/errno_map.h) so that the
// caller reports exactly the Windows error the setting names.
#include "core/faults.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "ce/errors.h"
#include "posix/errno_map.h"
#include "core/image.h"
#include "posix/syscalls.h"
#include "core/trace.h"

namespace ce::host {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- the armed rules -------------------------------------------------------------

struct Armed {
  std::mutex lock;
  std::vector<FaultRule> rules;     // the rules naming this program
  std::vector<unsigned long> seen;  // calls counted so far, per rule
  std::string fsPrefix;             // the image's fs/ with a final "/"
  std::string root;                 // the image folder
  std::set<int> fds;                // descriptors open on files below fs/
  Syscalls next{};                  // what the wrappers pass the calls on to
  bool installed = false;           // the wrappers are in the table
  bool hooked = false;              // ClearFaults runs on SetUnitRoot
};

Armed& armed() {
  static Armed* a = new Armed;  // lives through exit handlers
  return *a;
}

bool UnderFs(const Armed& a, const char* path) {
  return path && std::string_view(path).starts_with(a.fsPrefix);
}

// The path lies on the card `card` (its folder below fs/, any letter case).
bool OnCard(const Armed& a, const char* path, const std::string& card) {
  if (!UnderFs(a, path)) return false;
  std::string_view rest = std::string_view(path).substr(a.fsPrefix.size());
  std::string_view top = rest.substr(0, rest.find('/'));
  return Lower(top) == Lower(card);
}

// Counts one call of `op` (for cardout: one open of `path`); the rule that
// fires at this call, if any.
std::optional<FaultRule> Count(FaultOp op, const char* path = nullptr) {
  Armed& a = armed();
  std::lock_guard g(a.lock);
  std::optional<FaultRule> fired;
  for (size_t i = 0; i < a.rules.size(); ++i) {
    const FaultRule& r = a.rules[i];
    if (r.op != op) continue;
    if (op == FaultOp::CardOut && !OnCard(a, path, r.card)) continue;
    if (++a.seen[i] == r.n && !fired) fired = r;
  }
  return fired;
}

std::string Head(const FaultRule& r) { return std::string("fault ") + FaultOpName(r.op) + " #" + std::to_string(r.n); }

[[noreturn]] void PowerOff(const std::string& line) {
  Trace(line);
  // Nothing more of this process happens: no flush, no exit handlers.
  ::kill(::getpid(), SIGKILL);
  ::_exit(128 + SIGKILL);
}

// Carries out a fired rule whose call is not made: false with errno set to
// the chosen error (for the wrapper to return -1), or no return at all.
void Refuse(const FaultRule& r) {
  if (r.effect == FaultEffect::PowerLoss) PowerOff(Head(r) + " powerloss");
  Trace(Head(r) + " error " + std::to_string(r.error));
  errno = InjectedErrno(r.error);
}

void PullCard(const FaultRule& r) {
  Armed& a = armed();
  std::string card;
  std::string root;
  {
    std::lock_guard g(a.lock);
    root = a.root;
    // The folder as the host names it (the rule's letter case may differ).
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(a.fsPrefix, ec))
      if (Lower(e.path().filename().string()) == Lower(r.card)) card = e.path().string();
  }
  std::error_code ec;
  const std::filesystem::path away = std::filesystem::path(root) / kRemovedCardFolder;
  if (card.empty()) {
    Trace(Head(r) + " cardout: no card folder \"" + r.card + "\"");
    return;
  }
  if (std::filesystem::exists(away, ec) || (std::filesystem::rename(card, away, ec), ec)) {
    Trace(Head(r) + " cardout: cannot move the card to " + away.string());
    return;
  }
  Trace(Head(r) + " card \"" + r.card + "\" removed");
}

// ---- the wrappers ------------------------------------------------------------------

int FaultOpen(const char* path, int flags, mode_t mode) {
  Armed& a = armed();
  bool counted;
  {
    std::lock_guard g(a.lock);
    counted = UnderFs(a, path);
  }
  if (counted) {
    if (auto r = Count(FaultOp::CardOut, path)) PullCard(*r);
    if (auto r = Count(FaultOp::Open)) {
      Refuse(*r);
      return -1;
    }
  }
  int fd = a.next.open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard g(a.lock);
    if (counted)
      a.fds.insert(fd);
    else
      a.fds.erase(fd);  // a number used again for a file elsewhere
  }
  return fd;
}

int FaultClose(int fd) {
  Armed& a = armed();
  {
    std::lock_guard g(a.lock);
    a.fds.erase(fd);
  }
  return a.next.close(fd);
}

bool Tracked(int fd) {
  Armed& a = armed();
  std::lock_guard g(a.lock);
  return a.fds.count(fd) != 0;
}

ssize_t FaultRead(int fd, void* buf, size_t n) {
  if (Tracked(fd)) {
    if (auto r = Count(FaultOp::Read)) {
      Refuse(*r);
      return -1;
    }
  }
  return armed().next.read(fd, buf, n);
}

ssize_t FaultWrite(int fd, const void* buf, size_t n) {
  if (Tracked(fd)) {
    if (auto r = Count(FaultOp::Write)) {
      if (r->effect == FaultEffect::Torn) {
        // The first half reaches the file; the power goes during the rest.
        const size_t half = n / 2;
        ssize_t done = half ? armed().next.write(fd, buf, half) : 0;
        PowerOff(Head(*r) + " torn after " + std::to_string(done < 0 ? 0 : done) + " of " +
                 std::to_string(n) + " bytes");
      }
      Refuse(*r);
      return -1;
    }
  }
  return armed().next.write(fd, buf, n);
}

// A call on a path: counted as `op` when the path is one of the unit's.
template <class Call, class... Args>
int PathCall(FaultOp op, const char* path, Call call, Args... args) {
  bool counted;
  {
    Armed& a = armed();
    std::lock_guard g(a.lock);
    counted = UnderFs(a, path);
  }
  if (counted) {
    if (auto r = Count(op)) {
      Refuse(*r);
      return -1;
    }
  }
  return call(args...);
}

int FaultRename(const char* from, const char* to) {
  return PathCall(FaultOp::Rename, from, armed().next.rename, from, to);
}
int FaultUnlink(const char* path) { return PathCall(FaultOp::Delete, path, armed().next.unlink, path); }
int FaultRmdir(const char* path) { return PathCall(FaultOp::Delete, path, armed().next.rmdir, path); }
int FaultMkdir(const char* path, mode_t mode) {
  return PathCall(FaultOp::Mkdir, path, armed().next.mkdir, path, mode);
}

void Uninstall(Armed& a) {
  if (!a.installed) return;
  Syscalls& t = sys();
  t.open = a.next.open;
  t.close = a.next.close;
  t.read = a.next.read;
  t.write = a.next.write;
  t.rename = a.next.rename;
  t.unlink = a.next.unlink;
  t.rmdir = a.next.rmdir;
  t.mkdir = a.next.mkdir;
  a.installed = false;
}

}  // namespace

void ConfigureFaults(std::string_view text, const std::string& where) {
  std::vector<FaultRule> mine = FaultsOfProgram(ParseFaults(text, where), ProgramName());

  Armed& a = armed();
  std::lock_guard g(a.lock);
  if (!a.hooked) {
    AddResetHook(ClearFaults);  // the rules belong to the image they were armed on
    a.hooked = true;
  }
  Uninstall(a);
  a.rules = std::move(mine);
  a.seen.assign(a.rules.size(), 0);
  a.fds.clear();
  if (a.rules.empty()) return;
  const UnitImage& img = Image();
  a.fsPrefix = img.fs.string() + "/";
  a.root = img.root.string();
  Syscalls& t = sys();
  a.next = t;
  t.open = FaultOpen;
  t.close = FaultClose;
  t.read = FaultRead;
  t.write = FaultWrite;
  t.rename = FaultRename;
  t.unlink = FaultUnlink;
  t.rmdir = FaultRmdir;
  t.mkdir = FaultMkdir;
  a.installed = true;
}

void ConfigureFaultsFromSetting() {
  const char* env = std::getenv("UNIT_FAULT");
  if (env && *env) ConfigureFaults(env, std::string("UNIT_FAULT=") + env);
}

void ClearFaults() {
  Armed& a = armed();
  std::lock_guard g(a.lock);
  Uninstall(a);
  a.rules.clear();
  a.seen.clear();
  a.fds.clear();
}

bool FaultHits(FaultOp op) {
  {
    Armed& a = armed();
    std::lock_guard g(a.lock);
    if (a.rules.empty()) return false;
  }
  auto r = Count(op);
  if (!r) return false;
  Refuse(*r);
  SetLastError(r->error);
  return true;
}

}  // namespace ce::host
