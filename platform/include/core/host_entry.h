// core/host_entry.h - a unit path as the host tools see it: where the entry
// lies on the PC and what is there.
//
// The host tools (unitsim) prepare and inspect unit images from outside the
// unit's programs; they find an entry exactly as the unit's file calls do
// (the same separators, letter case and limits), through the backend's own
// path rules, and read what is there without opening it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ce/types.h"

namespace ce::host {

struct HostEntry {
  std::filesystem::path host;    // where the entry is, or would be created
  std::filesystem::path parent;  // the host folder that holds it
  bool exists = false;         // the entry exists (links followed)
  bool folder = false;         // it is a folder
  std::uint64_t size = 0;      // a file's size in bytes
};

// Resolves the unit path `path` of the current image. Returns
// ERROR_SUCCESS (a missing entry is not an error: see `exists`), or the
// Windows error a file call given this path fails with.
DWORD LookUpUnitPath(const WCHAR* path, HostEntry& out);

// The FILE_ATTRIBUTE_* bits the unit reports for the host file or folder
// `path`, or INVALID_FILE_ATTRIBUTES when there is none.
DWORD HostFileAttributes(const std::filesystem::path& path);

// The unit's name for an entry of a host folder (its name as the host
// lists it, in UTF-8), or nothing when the unit could not name it (not
// UTF-8, a character Windows forbids, too long); such entries are
// invisible to the unit.
std::optional<std::u16string> UnitNameOf(std::string_view hostName);

}  // namespace ce::host
