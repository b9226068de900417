// win32/find.cpp - the system step of FindFirstFileW (ListSearch) with the
// Windows folder calls; the call itself, the match, the list and the other
// calls are core/find_search.cpp, as on the host.
// The pattern is matched there, not by Windows (which would also match the
// short 8.3 names, which the unit has not).
// "." and "..", which Windows lists, are never listed, as on the device;
// nor are links that lead out of the unit.
//
// May contain: Windows calls.
#include "ce/files.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "core/find_search.h"
#include "core/handles.h"
#include "win32/unit_path.h"
#include "win32/native.h"

namespace ce {

namespace {

constexpr DWORD kUnitAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                  FILE_ATTRIBUTE_TEMPORARY;

}  // namespace

DWORD host::ListSearch(const WCHAR* pattern, std::vector<FoundEntry>& found) {
  win32::UnitPath folder;
  std::u16string leaf;
  if (DWORD err = win32::ResolveSearchPath(pattern, folder, leaf); err != ERROR_SUCCESS) return err;
  if (!folder.IsFolder()) return ERROR_PATH_NOT_FOUND;
  if (!leaf.empty()) {
    const std::u16string folded = host::FoldedName(leaf);
    ::WIN32_FIND_DATAW e;
    HANDLE h = ::FindFirstFileExW((folder.host + L"\\*").c_str(), FindExInfoBasic, &e,
                                  FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      ::DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_NO_MORE_FILES) return static_cast<DWORD>(err);
    } else {
      do {
        std::u16string name(win32::Unit(e.cFileName));
        if (name == u"." || name == u"..") continue;
        if (win32::CheckName(name, false) != ERROR_SUCCESS) continue;  // the unit cannot name it
        host::FoundEntry f{host::FoldedName(name), {}};
        if (!host::NameMatches(folded, f.key)) continue;
        if (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          win32::UnitPath inside;
          // A link is listed only when it stays inside the unit.
          std::u16string unitPath(pattern);
          unitPath.resize(unitPath.size() - leaf.size());
          unitPath += name;
          if (win32::ResolveUnitPath(unitPath.c_str(), inside) != ERROR_SUCCESS) continue;
        }
        f.data.dwFileAttributes = e.dwFileAttributes & kUnitAttributes;
        f.data.ftCreationTime = {e.ftCreationTime.dwLowDateTime, e.ftCreationTime.dwHighDateTime};
        f.data.ftLastAccessTime = {e.ftLastAccessTime.dwLowDateTime, e.ftLastAccessTime.dwHighDateTime};
        f.data.ftLastWriteTime = {e.ftLastWriteTime.dwLowDateTime, e.ftLastWriteTime.dwHighDateTime};
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
          f.data.nFileSizeHigh = e.nFileSizeHigh;
          f.data.nFileSizeLow = e.nFileSizeLow;
        }
        std::copy(name.begin(), name.end(), f.data.cFileName);  // < MAX_PATH: Windows' own limit
        found.push_back(std::move(f));
      } while (::FindNextFileW(h, &e));
      ::FindClose(h);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace ce
