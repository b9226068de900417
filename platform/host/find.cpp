// host/find.cpp - FindFirstFileW / FindNextFileW / FindClose.
//
// The search takes its list when it starts, sorted by name without regard
// to case (a stable order, whatever the host's directory order), so that
// the callers' habit of deleting entries while they walk a search works.
// Entries the unit could not name, and links that lead out of the unit,
// are not listed; "." and ".." never are.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "host/attributes.h"
#include "host/errno_map.h"
#include "host/handles.h"
#include "host/paths.h"
#include "host/syscalls.h"

namespace ce {

namespace {

struct FindObject : host::KernelObject {
  std::vector<WIN32_FIND_DATAW> entries;  // what the search found, in order
  size_t next = 0;                        // the entry FindNextFileW returns
};

WCHAR Fold(WCHAR c) { return towlower(towupper(c)); }  // as _wcsicmp compares

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

// Units of the character that starts at name[i] (a surrogate pair is one).
size_t CharLength(std::u16string_view name, size_t i) {
  return IsHighSurrogate(name[i]) && i + 1 < name.size() ? 2 : 1;
}

// * matches any run of characters, ? exactly one; letters without regard to
// case. Both strings are already folded.
bool Glob(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::u16string_view::npos, starN = 0;  // last * and where it stood
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == u'?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::u16string Folded(std::u16string_view s) {
  std::u16string out(s);
  for (WCHAR& c : out) c = Fold(c);
  return out;
}

// As on Windows, a final ".*" also matches a name without that dot, so
// "*.*" lists every entry and "readme.*" finds "README".
bool Matches(const std::u16string& pattern, const std::u16string& name) {
  if (Glob(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.ends_with(u".*") &&
         Glob(std::u16string_view(pattern).substr(0, pattern.size() - 2), name);
}

// The find data of one entry; false when it should not be listed.
bool Describe(const std::filesystem::path& folder, const std::string& hostName,
              const std::u16string& unitName, WIN32_FIND_DATAW& data) {
  const std::filesystem::path path = folder / hostName;
  struct stat st;
  if (host::sys().lstat(path.c_str(), &st) != 0) return false;  // gone meanwhile
  if (S_ISLNK(st.st_mode) && (!host::InsideUnit(path) || host::sys().stat(path.c_str(), &st) != 0))
    return false;
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = host::AttributesOf(st);
  data.ftCreationTime = host::FileTimeOf(st.st_mtim);  // the host keeps no birth time
  data.ftLastAccessTime = host::FileTimeOf(st.st_atim);
  data.ftLastWriteTime = host::FileTimeOf(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
  }
  std::copy(unitName.begin(), unitName.end(), data.cFileName);  // UnitNameOf keeps it < MAX_PATH
  return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  host::UnitPath folder;
  std::u16string leaf;
  if (DWORD err = host::ResolveSearchPath(pattern, folder, leaf); err != ERROR_SUCCESS) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  if (!folder.IsFolder()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct Found {
    std::u16string key;     // folded name: the order
    WIN32_FIND_DATAW data;  // what the caller gets
  };
  std::vector<Found> found;
  if (!leaf.empty() && leaf.find_first_of(u"*?") == std::u16string::npos) {
    // One name: the entries spelled so, without reading the folder again
    // while it is as it was at the last lookup.
    std::optional<std::vector<std::string>> names = host::NamedEntries(folder, leaf);
    if (!names) {
      host::SetLastErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    for (const std::string& hostName : *names) {
      std::optional<std::u16string> name = host::UnitNameOf(hostName);
      if (!name) continue;
      Found f{Folded(*name), {}};
      if (Describe(folder.host, hostName, *name, f.data)) found.push_back(std::move(f));
    }
  } else if (!leaf.empty()) {
    const std::u16string folded = Folded(leaf);
    DIR* dir = host::sys().opendir(folder.host.c_str());
    if (!dir) {
      host::SetLastErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    while (const dirent* e = ::readdir(dir)) {
      std::string hostName = e->d_name;
      if (hostName == "." || hostName == "..") continue;
      std::optional<std::u16string> name = host::UnitNameOf(hostName);
      if (!name) continue;
      Found f{Folded(*name), {}};
      if (Matches(folded, f.key) && Describe(folder.host, hostName, *name, f.data))
        found.push_back(std::move(f));
    }
    ::closedir(dir);
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.key != b.key) return a.key < b.key;
    return std::u16string_view(a.data.cFileName) < std::u16string_view(b.data.cFileName);
  });
  auto search = std::make_shared<FindObject>();
  search->entries.reserve(found.size());
  for (const Found& f : found) search->entries.push_back(f.data);
  *data = search->entries[0];
  search->next = 1;
  return host::InsertHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto search = host::Lookup<FindObject>(h);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *data = search->entries[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  if (!host::Lookup<FindObject>(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(h);
}

}  // namespace ce
