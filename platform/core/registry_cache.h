// core/registry_cache.h - registry.reg of the unit image, shared by the
// unit's processes.
//
// The process keeps the parsed file and reads it again whenever the file
// changed (inode, size, modification or change time), so a change made by
// another process or by hand is seen at the next call. Changes are made under
// an flock on run/registry.lock and written at once: a temp file in the image
// folder, renamed over registry.reg, so a reader never sees half a file.
// host::SetUnitRoot makes the cache forget everything.
#pragma once

#include <functional>
#include <string>

#include "ce/types.h"
#include "core/registry_tree.h"

namespace ce::host {

// Calls `read` with the registry as the file holds it now and returns its
// result; ERROR_BADDB when the file cannot be read or is malformed (`why`
// then gets the reason, naming the file and line).
LONG ReadRegistry(const std::function<LONG(const RegTree&)>& read, std::string& why);

// Calls `change` on the registry under the registry lock. When it sets
// `dirty` and returns ERROR_SUCCESS, the file is written back before the lock
// is let go. Returns `change`'s result, ERROR_BADDB for an unreadable or
// malformed file (left as it is), or ERROR_CANTWRITE when the new file could
// not be written (the change is then dropped).
LONG ChangeRegistry(const std::function<LONG(RegTree&, bool& dirty)>& change, std::string& why);

// Reads the file now; throws ImageError naming the file and line of a fault.
void LoadRegistryOrThrow();

}  // namespace ce::host
