// host/paths.cpp - resolving unit paths inside the unit image's fs/.
//
// The walk starts at fs/ (canonical) and takes one component at a time, so
// the folder it stands in is always a real folder inside the image: a link
// met on the way is followed here, checked, and replaced by where it leads.
// Only the last component stays a link (deleting or renaming a link acts on
// the link, as on Windows), and it is checked the same way.
#include "host/paths.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "host/errno_map.h"
#include "host/image.h"
#include "host/syscalls.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

constexpr int kMaxLinks = 40;  // as the Linux kernel: more is a loop

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }
bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsAsciiLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Length of a zero-ended path, counted up to `limit` units at most.
size_t BoundedLength(const WCHAR* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

// Checks what concerns the path as a whole: its length and a drive letter.
DWORD CheckPathText(std::u16string_view text) {
  if (text.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (text.empty()) return ERROR_PATH_NOT_FOUND;
  if (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == u':') return ERROR_BAD_PATHNAME;
  return ERROR_SUCCESS;
}

// Splits into names, dropping empty ones and ".", and checks each.
DWORD SplitNames(std::u16string_view text, std::vector<std::u16string_view>& names) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string_view name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == u".") continue;
    if (DWORD err = CheckName(name, false); err != ERROR_SUCCESS) return err;
    names.push_back(name);
  }
  return ERROR_SUCCESS;
}

bool IsInside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// The host name of an entry of `folder` that the unit calls `name`: the
// exact spelling when it exists, else the first entry (in byte order, so
// the choice does not depend on the directory's order) that is equal
// without regard to case. Nothing when there is no such entry.
std::optional<std::string> FindEntry(const fs::path& folder, const std::u16string& name,
                                     const std::string& exact) {
  struct stat st;
  if (sys().lstat((folder / exact).c_str(), &st) == 0) return exact;
  DIR* dir = sys().opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view hostName = e->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::optional<std::u16string> unitName = UnitNameOf(hostName);
    if (!unitName || _wcsicmp(unitName->c_str(), name.c_str()) != 0) continue;
    if (!best || hostName < *best) best = std::string(hostName);
  }
  ::closedir(dir);
  return best;
}

}  // namespace

DWORD CheckName(std::u16string_view name, bool wildcards) {
  if (name == u"..") return ERROR_BAD_PATHNAME;
  for (size_t i = 0; i < name.size(); ++i) {
    WCHAR c = name[i];
    if (c < 0x20) return ERROR_INVALID_NAME;
    switch (c) {
      case u'<':
      case u'>':
      case u':':
      case u'"':
      case u'|':
      case u'\\':
      case u'/':
        return ERROR_INVALID_NAME;
      case u'*':
      case u'?':
        if (!wildcards) return ERROR_INVALID_NAME;
        break;
      default:
        break;
    }
    if (IsHighSurrogate(c)) {
      if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1])) return ERROR_INVALID_NAME;
      ++i;
    } else if (IsLowSurrogate(c)) {
      return ERROR_INVALID_NAME;
    }
  }
  return ERROR_SUCCESS;
}

std::optional<std::u16string> UnitNameOf(std::string_view hostName) {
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

// Walks `names` down from fs/.
DWORD Walk(const std::vector<std::u16string_view>& names, UnitPath& out) {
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
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::u16string name(names[i]);
    std::string exact = ToUtf8(name);
    std::string hostName = exact;
    if (folderExists) {
      if (auto found = FindEntry(folder, name, exact)) hostName = *found;
    }
    fs::path next = folder / hostName;
    if (last) {
      out.parent = folder;
      out.parentExists = folderExists;
      out.leaf = std::move(name);
      out.host = next;
    }
    if (!folderExists) {
      folder = std::move(next);
      continue;
    }
    struct stat st;
    if (sys().lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return WinErrorFromErrno(errno);
      folderExists = false;
      folder = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::optional<fs::path> real = FollowLinks(next);
      if (!real || !IsInside(*real, fsRoot)) return ERROR_BAD_PATHNAME;
      if (sys().stat(next.c_str(), &st) != 0) {  // a link to nothing (yet)
        folderExists = false;
        folder = std::move(*real);
        continue;
      }
      if (!last) next = std::move(*real);
    }
    if (last) {
      out.exists = true;
      out.st = st;
    } else if (!S_ISDIR(st.st_mode)) {
      folderExists = false;  // a file where a folder should be: the path is not found
    }
    folder = std::move(next);
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ResolveUnitPath(const WCHAR* path, UnitPath& out) {
  out = UnitPath{};
  if (!path) return ERROR_PATH_NOT_FOUND;
  std::u16string_view text(path, BoundedLength(path, MAX_PATH));
  if (DWORD err = CheckPathText(text); err != ERROR_SUCCESS) return err;
  std::vector<std::u16string_view> names;
  if (DWORD err = SplitNames(text, names); err != ERROR_SUCCESS) return err;
  return Walk(names, out);
}

DWORD ResolveSearchPath(const WCHAR* path, UnitPath& folder, std::u16string& pattern) {
  folder = UnitPath{};
  pattern.clear();
  if (!path) return ERROR_PATH_NOT_FOUND;
  std::u16string_view text(path, BoundedLength(path, MAX_PATH));
  if (DWORD err = CheckPathText(text); err != ERROR_SUCCESS) return err;
  size_t cut = text.size();
  while (cut > 0 && !IsSeparator(text[cut - 1])) --cut;
  std::u16string_view leaf = text.substr(cut);
  std::vector<std::u16string_view> names;
  if (DWORD err = SplitNames(text.substr(0, cut), names); err != ERROR_SUCCESS) return err;
  if (DWORD err = CheckName(leaf, true); err != ERROR_SUCCESS) return err;
  pattern = leaf;
  return Walk(names, folder);
}

DWORD MissingError(const UnitPath& path) {
  return path.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace ce::host
