// posix/find.cpp - the system step of FindFirstFileW on the host
// (ListSearch): the folder read and each entry described (the call itself,
// the match, the list and the other calls are core/find_search.cpp).
// Entries the unit could not name, and links that lead out of the unit, are
// not listed; "." and ".." never are.
//
// May contain: POSIX calls.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "posix/attributes.h"
#include "posix/errno_map.h"
#include "core/find_search.h"
#include "core/handles.h"
#include "posix/unit_path.h"
#include "posix/syscalls.h"

namespace ce {

namespace {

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

DWORD host::ListSearch(const WCHAR* pattern, std::vector<FoundEntry>& found) {
  UnitPath folder;
  std::u16string leaf;
  if (DWORD err = ResolveSearchPath(pattern, folder, leaf); err != ERROR_SUCCESS) return err;
  if (!folder.IsFolder()) return ERROR_PATH_NOT_FOUND;
  if (!leaf.empty() && leaf.find_first_of(u"*?") == std::u16string::npos) {
    // One name: the entries spelled so, without reading the folder again
    // while it is as it was at the last lookup.
    std::optional<std::vector<std::string>> names = host::NamedEntries(folder, leaf);
    if (!names) return WinErrorFromErrno(errno);
    for (const std::string& hostName : *names) {
      std::optional<std::u16string> name = host::UnitNameOf(hostName);
      if (!name) continue;
      host::FoundEntry f{host::FoldedName(*name), {}};
      if (Describe(folder.host, hostName, *name, f.data)) found.push_back(std::move(f));
    }
  } else if (!leaf.empty()) {
    const std::u16string folded = host::FoldedName(leaf);
    DIR* dir = host::sys().opendir(folder.host.c_str());
    if (!dir) return WinErrorFromErrno(errno);
    while (const dirent* e = ::readdir(dir)) {
      std::string hostName = e->d_name;
      if (hostName == "." || hostName == "..") continue;
      std::optional<std::u16string> name = host::UnitNameOf(hostName);
      if (!name) continue;
      host::FoundEntry f{host::FoldedName(*name), {}};
      if (host::NameMatches(folded, f.key) && Describe(folder.host, hostName, *name, f.data))
        found.push_back(std::move(f));
    }
    ::closedir(dir);
  }
  return ERROR_SUCCESS;
}

}  // namespace ce
