// posix/unit_path.cpp - resolving unit paths inside the unit image's fs/.
//
// The walk starts at fs/ (canonical) and takes one component at a time, so
// the folder it stands in is always a real folder inside the image: a link
// met on the way is followed here, checked, and replaced by where it leads.
// Only the last component stays a link (deleting or renaming a link acts on
// the link, as on Windows), and it is checked the same way.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "posix/unit_path.h"

#include "core/host_entry.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "posix/attributes.h"
#include "posix/errno_map.h"
#include "core/image.h"
#include "posix/syscalls.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

constexpr int kMaxLinks = 40;  // as the Linux kernel: more is a loop

bool IsInside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An entry of a folder as FindEntry found it.
struct Entry {
  std::string hostName;  // its name on the host
  struct stat st {};     // its own status (links not followed)
};

// The unit's name `name` with letter case folded, as _wcsicmp compares.
std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (WCHAR& c : folded) c = towlower(towupper(c));
  return folded;
}

// Whether this file system stamps a folder's change with a time later than
// any that was read before (Linux's fine-grained stamps on ext4, XFS, tmpfs
// since 6.13). Coarse stamps (one clock tick) could leave a folder changed
// just after it was read with the same time. Tried on run/, which belongs
// to the image, beside fs/ on the same device.
bool FineTimestamps(const fs::path& fsRoot) {
  fs::path run;
  try {
    run = Image().run;
  } catch (const ImageError&) {
    return false;
  }
  struct stat rootSt, before, after;
  if (::stat(fsRoot.c_str(), &rootSt) != 0 || ::stat(run.c_str(), &before) != 0 ||
      rootSt.st_dev != before.st_dev) {
    return false;
  }
  const fs::path probe = run / (".stamp-probe-" + std::to_string(::getpid()));
  for (int i = 0; i < 3; ++i) {
    int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    if (::stat(run.c_str(), &after) != 0) return false;
    if (after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
        after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
      return false;
    }
    before = after;
  }
  return true;
}

// What folders held when they were last read: for each folded name the
// host names the unit finds under it (every spelling, in byte order). A listing is used only while its
// folder is the same one with the same modification and change times, and
// only where the file system's stamps are fine-grained (see above), so a
// name created in the folder since, by this process or another, makes the
// folder be read again.
using Spellings = std::vector<std::string>;                 // host names, byte order
using Names = std::unordered_map<std::u16string, Spellings>;  // by folded unit name

class FolderListings {
 public:
  // Looks `folded` up in the listing of `folder` (status `st`). Nothing
  // when there is no usable listing; else the host names (none: missing).
  std::optional<Spellings> Find(const fs::path& fsRoot, const fs::path& folder,
                                const struct stat& st, const std::u16string& folded) {
    std::lock_guard lock(mutex_);
    if (!Usable(fsRoot)) return std::nullopt;
    auto it = listings_.find(folder.native());
    if (it == listings_.end()) return std::nullopt;
    const Listing& l = it->second;
    if (!SameFolder(l.st, st)) {
      listings_.erase(it);
      return std::nullopt;
    }
    auto name = l.names.find(folded);
    return name == l.names.end() ? Spellings() : name->second;
  }

  // Keeps what `folder` held, read after its status `st` was taken.
  void Keep(const fs::path& fsRoot, const fs::path& folder, const struct stat& st, Names names) {
    std::lock_guard lock(mutex_);
    if (!Usable(fsRoot)) return;
    if (listings_.size() >= kMaxListings) listings_.clear();
    listings_[folder.native()] = Listing{st, std::move(names)};
  }

  // This process has just removed `removed` from `folder` and made `added`
  // in it, the folder having had the status `before` just before. A listing
  // current at `before` takes the change and the folder's new status, so
  // the next lookup need not read the folder again; any other is dropped.
  // (A name another process makes in the same folder in the instant between
  // `before` and the status taken here is not seen until the folder is read
  // again: the lookups of one process that installs files one after the
  // other are what this saves, and nothing else writes there meanwhile.)
  void Change(const fs::path& fsRoot, const fs::path& folder, const struct stat& before,
              std::string_view removed, std::string_view added) {
    std::lock_guard lock(mutex_);
    if (!Usable(fsRoot)) return;
    auto it = listings_.find(folder.native());
    if (it == listings_.end()) return;
    Listing& l = it->second;
    struct stat after;
    if (!SameFolder(l.st, before) || sys().lstat(folder.c_str(), &after) != 0 ||
        after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
      listings_.erase(it);
      return;
    }
    if (!removed.empty()) Forget(l.names, removed);
    if (!added.empty()) Add(l.names, added);
    l.st = after;
  }

 private:
  struct Listing {
    struct stat st;  // the folder when it was read
    Names names;     // what it held
  };
  static constexpr size_t kMaxListings = 256;

  static void Forget(Names& names, std::string_view hostName) {
    std::optional<std::u16string> unitName = UnitNameOf(hostName);
    if (!unitName) return;  // never listed
    auto it = names.find(Folded(*unitName));
    if (it == names.end()) return;
    std::erase(it->second, hostName);
    if (it->second.empty()) names.erase(it);
  }

  static void Add(Names& names, std::string_view hostName) {
    std::optional<std::u16string> unitName = UnitNameOf(hostName);
    if (!unitName) return;  // the unit cannot see it
    Spellings& spellings = names[Folded(*unitName)];
    auto at = std::lower_bound(spellings.begin(), spellings.end(), hostName);
    if (at == spellings.end() || *at != hostName) spellings.emplace(at, hostName);
  }

  static bool SameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }

  bool Usable(const fs::path& fsRoot) {
    if (fsRoot != root_) {
      listings_.clear();
      root_ = fsRoot;
      fine_ = FineTimestamps(fsRoot);
    }
    return fine_;
  }

  std::mutex mutex_;
  fs::path root_;
  bool fine_ = false;
  std::unordered_map<std::string, Listing> listings_;
};

FolderListings& Listings() {
  static FolderListings* listings = new FolderListings;  // outlives static destructors
  return *listings;
}

// The host names of the entries of `folder` (status `st`) that the unit
// calls `folded`: from the folder's listing while it is the same, else read
// anew (and kept). Nothing when the folder cannot be read.
std::optional<Spellings> SpellingsIn(const fs::path& folder, const struct stat& st,
                                     const std::u16string& folded, const fs::path& fsRoot) {
  if (std::optional<Spellings> known = Listings().Find(fsRoot, folder, st, folded)) return known;
  DIR* dir = sys().opendir(folder.c_str());
  if (!dir) return std::nullopt;
  Names names;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view hostName = e->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::optional<std::u16string> unitName = UnitNameOf(hostName);
    if (unitName) names[Folded(*unitName)].emplace_back(hostName);
  }
  ::closedir(dir);
  for (auto& [key, spellings] : names) {
    if (spellings.size() > 1) std::sort(spellings.begin(), spellings.end());
  }
  auto it = names.find(folded);
  Spellings result = it == names.end() ? Spellings() : it->second;
  Listings().Keep(fsRoot, folder, st, std::move(names));
  return result;
}

// The entry of `folder` that the unit calls `name`: the exact spelling when
// it exists, else the first entry (in byte order, so the choice does not
// depend on the directory's order) that is equal without regard to case.
// Nothing when there is no such entry; `error` is the errno of a lookup
// that failed for another reason than a missing name (0 otherwise).
// `folderSt` is the folder's status when the caller has it (else null).
std::optional<Entry> FindEntry(const fs::path& fsRoot, const fs::path& folder,
                               const struct stat* folderSt, const std::u16string& name,
                               const std::string& exact, int& error) {
  error = 0;
  Entry found;
  if (sys().lstat((folder / exact).c_str(), &found.st) == 0) {
    found.hostName = exact;
    return found;
  }
  if (errno != ENOENT) {
    error = errno;
    return std::nullopt;
  }
  struct stat st;
  if (!folderSt) {
    if (sys().lstat(folder.c_str(), &st) != 0) return std::nullopt;
    folderSt = &st;
  }
  std::optional<Spellings> spellings = SpellingsIn(folder, *folderSt, Folded(name), fsRoot);
  if (!spellings || spellings->empty()) return std::nullopt;
  found.hostName = std::move(spellings->front());
  if (sys().lstat((folder / found.hostName).c_str(), &found.st) != 0) {
    if (errno != ENOENT) error = errno;  // gone since the listing: missing
    return std::nullopt;
  }
  return found;
}

// Folders found before, by their unit path with letter case folded: the
// real host folder (no links in it) and which folder it was. A lookup is
// trusted only while that host path still leads to the same folder (device
// and inode), so a folder renamed, removed or replaced since (by a link
// too) is walked again from the top, with every check of the walk. A path
// that names a known folder itself is the folder found before, by the same
// rule (unless its last name was a link: that path names the link).
class KnownFolders {
 public:
  struct Folder {
    fs::path host;        // the real folder
    dev_t dev = 0;        // which folder it was
    ino_t ino = 0;
    bool linked = false;  // its own name was a link (host is where it led)
  };

  // The folder known as `key`, checked (its status into `st`). `checked`
  // is a folder whose status `checkedSt` the same call has just taken: when
  // the known folder is that one, its status is taken from there.
  // `unlinked`: only a folder whose own name was no link.
  std::optional<Folder> Find(const fs::path& fsRoot, const std::u16string& key, struct stat& st,
                             bool unlinked, const fs::path* checked = nullptr,
                             const struct stat* checkedSt = nullptr) {
    Folder known;
    {
      std::lock_guard lock(mutex_);
      if (fsRoot != root_) return std::nullopt;
      auto it = folders_.find(key);
      if (it == folders_.end() || (unlinked && it->second.linked)) return std::nullopt;
      known = it->second;
    }
    if (checked && checkedSt && *checked == known.host) {
      st = *checkedSt;
    } else if (sys().lstat(known.host.c_str(), &st) != 0) {
      st.st_mode = 0;
    }
    if (!S_ISDIR(st.st_mode) || st.st_dev != known.dev || st.st_ino != known.ino) {
      std::lock_guard lock(mutex_);
      folders_.erase(key);
      return std::nullopt;
    }
    return known;
  }

  void Add(const fs::path& fsRoot, const std::u16string& key, const fs::path& host,
           const struct stat& st, bool linked) {
    std::lock_guard lock(mutex_);
    if (fsRoot != root_ || folders_.size() >= kMaxFolders) {
      folders_.clear();  // another unit image, or enough remembered
      root_ = fsRoot;
    }
    folders_[key] = Folder{host, st.st_dev, st.st_ino, linked};
  }

 private:
  static constexpr size_t kMaxFolders = 4096;
  std::mutex mutex_;
  fs::path root_;
  std::unordered_map<std::u16string, Folder> folders_;
};

KnownFolders& Known() {
  static KnownFolders* known = new KnownFolders;  // outlives static destructors
  return *known;
}

// The key of a folder in KnownFolders: its names, case folded, "\"-joined.
void AppendKey(std::u16string& key, std::u16string_view name) {
  key.push_back(u'\\');
  for (WCHAR c : name) key.push_back(towlower(towupper(c)));
}

}  // namespace

std::optional<std::u16string> UnitNameOf(std::string_view hostName) {
  if (IsAscii(hostName)) {  // most names: no conversion to check
    if (hostName.empty() || hostName.size() >= MAX_PATH || hostName == ".") return std::nullopt;
    std::u16string name(hostName.begin(), hostName.end());
    if (CheckName(name, false) != ERROR_SUCCESS) return std::nullopt;
    return name;
  }
  std::u16string name = FromUtf8(hostName);
  if (name.empty() || name.size() >= MAX_PATH || ToUtf8(name) != hostName) return std::nullopt;
  if (name == u"." || CheckName(name, false) != ERROR_SUCCESS) return std::nullopt;
  return name;
}

std::optional<fs::path> FollowLinks(const fs::path& hostPath) {
  std::deque<fs::path> todo(hostPath.begin(), hostPath.end());
  fs::path done = "/";
  bool missing = false;  // a component did not exist: the rest is taken as written
  int links = 0;
  while (!todo.empty()) {
    fs::path name = std::move(todo.front());
    todo.pop_front();
    if (name == "/" || name == "." || name.empty()) continue;
    if (name == "..") {
      if (missing) return std::nullopt;  // the kernel would fail there; do not guess
      done = done.parent_path();
      continue;
    }
    fs::path next = done / name;
    struct stat st;
    if (missing || sys().lstat(next.c_str(), &st) != 0) {
      missing = true;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    char buf[4096];
    ssize_t n = sys().readlink(next.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    fs::path target(std::string(buf, static_cast<size_t>(n)));
    if (target.is_absolute()) done = "/";
    todo.insert(todo.begin(), target.begin(), target.end());
  }
  return done;
}

bool InsideUnit(const fs::path& hostPath) {
  std::optional<fs::path> real = FollowLinks(hostPath);
  if (!real) return false;
  try {
    return IsInside(*real, Image().fs);
  } catch (const ImageError&) {
    return false;
  }
}

namespace {

// Walks `names` down from fs/. `sameCall` is a path the same call resolved
// just before (or null): a folder it checked is not checked again.
DWORD Walk(const std::vector<std::u16string_view>& names, UnitPath& out, const UnitPath* sameCall) {
  fs::path fsRoot;
  try {
    fsRoot = Image().fs;
  } catch (const ImageError&) {
    return ERROR_PATH_NOT_FOUND;  // no unit image: no volume to find anything on
  }
  fs::path folder = fsRoot;  // the real folder reached so far
  bool folderExists = true;  // false once a component was missing or not a folder
  if (names.empty()) {
    out.host = out.parent = fsRoot;
    out.isRoot = out.parentExists = true;
    out.exists = sys().stat(fsRoot.c_str(), &out.st) == 0;
    return out.exists ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  }
  // The folder that holds the last name may be known from an earlier walk,
  // and so may the path itself, when it names a folder.
  std::u16string key;
  size_t first = 0;
  struct stat folderSt;    // the status of `folder`
  bool haveFolderSt = false;
  for (size_t i = 0; i + 1 < names.size(); ++i) AppendKey(key, names[i]);
  const size_t parentKeyUnits = key.size();
  AppendKey(key, names.back());
  if (std::optional<KnownFolders::Folder> whole = Known().Find(fsRoot, key, folderSt, true)) {
    out.st = folderSt;
    out.host = std::move(whole->host);
    out.parent = out.host.parent_path();
    out.parentExists = true;
    out.leaf = std::u16string(names.back());
    out.exists = true;
    return ERROR_SUCCESS;
  }
  key.resize(parentKeyUnits);
  if (names.size() > 1) {
    const bool checked = sameCall && sameCall->haveParentSt;
    if (std::optional<KnownFolders::Folder> known =
            Known().Find(fsRoot, key, folderSt, false, checked ? &sameCall->parent : nullptr,
                         checked ? &sameCall->parentSt : nullptr)) {
      folder = std::move(known->host);
      first = names.size() - 1;
      haveFolderSt = true;
    }
  }
  key.clear();
  for (size_t i = first; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::u16string name(names[i]);
    std::string hostName = ToUtf8(name);
    struct stat st;
    bool found = false;
    if (folderExists) {
      int error = 0;
      if (std::optional<Entry> entry = FindEntry(fsRoot, folder, haveFolderSt ? &folderSt : nullptr,
                                                 name, hostName, error)) {
        hostName = std::move(entry->hostName);
        st = entry->st;
        found = true;
      } else if (error != 0) {
        return WinErrorFromErrno(error);
      }
    }
    fs::path next = folder / hostName;
    if (last) {
      out.parent = folder;
      out.parentExists = folderExists;
      out.haveParentSt = folderExists && haveFolderSt;
      if (out.haveParentSt) out.parentSt = folderSt;
      out.leaf = std::move(name);
      out.host = next;
    }
    if (!found) {
      folderExists = false;
      folder = std::move(next);
      continue;
    }
    bool linked = false;
    if (S_ISLNK(st.st_mode)) {
      std::optional<fs::path> real = FollowLinks(next);
      if (!real || !IsInside(*real, fsRoot)) return ERROR_BAD_PATHNAME;
      if (sys().stat(next.c_str(), &st) != 0) {  // a link to nothing (yet)
        folderExists = false;
        folder = std::move(*real);
        continue;
      }
      next = std::move(*real);
      linked = true;
    }
    if (first == 0 && S_ISDIR(st.st_mode)) {
      AppendKey(key, names[i]);
      Known().Add(fsRoot, key, next, st, linked);
    }
    if (last) {
      out.exists = true;
      out.st = st;
    } else if (!S_ISDIR(st.st_mode)) {
      folderExists = false;  // a file where a folder should be: the path is not found
    } else {
      folderSt = st;
      haveFolderSt = true;
    }
    folder = std::move(next);
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ResolveUnitPath(const WCHAR* path, UnitPath& out, const UnitPath* sameCall) {
  out = UnitPath{};
  std::vector<std::u16string_view> names;
  if (DWORD err = SplitUnitPath(path, names); err != ERROR_SUCCESS) return err;
  return Walk(names, out, sameCall);
}

DWORD ResolveSearchPath(const WCHAR* path, UnitPath& folder, std::u16string& pattern) {
  folder = UnitPath{};
  std::vector<std::u16string_view> names;
  if (DWORD err = SplitSearchPath(path, names, pattern); err != ERROR_SUCCESS) return err;
  return Walk(names, folder, nullptr);
}

std::optional<std::vector<std::string>> NamedEntries(const UnitPath& folder, std::u16string_view name) {
  fs::path fsRoot;
  try {
    fsRoot = Image().fs;
  } catch (const ImageError&) {
    return std::nullopt;
  }
  return SpellingsIn(folder.host, folder.st, Folded(name), fsRoot);
}

void NoteFolderChange(const fs::path& folder, const struct stat* before, std::string_view removed,
                      std::string_view added) {
  if (!before) return;  // the listing, if any, is checked against the folder's times as ever
  fs::path fsRoot;
  try {
    fsRoot = Image().fs;
  } catch (const ImageError&) {
    return;
  }
  Listings().Change(fsRoot, folder, *before, removed, added);
}

DWORD MissingError(const UnitPath& path) {
  return path.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD LookUpUnitPath(const WCHAR* path, HostEntry& out) {
  UnitPath p;
  out = HostEntry{};
  const DWORD rc = ResolveUnitPath(path, p);
  if (rc != ERROR_SUCCESS) return rc;
  out.host = p.host;
  out.parent = p.parent;
  out.exists = p.exists;
  out.folder = p.IsFolder();
  if (out.exists && !out.folder) out.size = static_cast<std::uint64_t>(p.st.st_size);
  return ERROR_SUCCESS;
}

DWORD HostFileAttributes(const std::filesystem::path& path) {
  struct stat st {};
  if (sys().stat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(st);
}

}  // namespace ce::host
