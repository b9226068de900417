// posix/attributes.h - Windows attributes and times of a host file.
//
// The unit keeps no attribute store of its own: READONLY is the absence of
// every write bit (so `ls -l` shows it), DIRECTORY is a folder, and every
// other file reports ARCHIVE, as a file written on the device does.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "ce/files.h"
#include "posix/open_file.h"

namespace ce::host {

inline DWORD AttributesOf(const struct stat& st) {
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnly(st)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

// FILETIME counts 100 ns ticks since 1601-01-01 (UTC).
inline FILETIME FileTimeOf(const struct timespec& t) {
  constexpr std::int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
  std::int64_t ticks =
      (static_cast<std::int64_t>(t.tv_sec) + kEpochDiff) * 10000000LL + t.tv_nsec / 100;
  if (ticks < 0) ticks = 0;
  return {static_cast<DWORD>(ticks & 0xFFFFFFFF),
          static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

}  // namespace ce::host
