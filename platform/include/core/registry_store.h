// core/registry_store.h - the registry's file, registry.reg of the unit image.
//
// The file's format is in core/registry_text.h. Tools that prepare a unit
// image (unitsim) set a string with WriteRegistryString; for anything else
// (other types, deleting keys or values) they use the ce:: registry calls
// (RegCreateKeyExW, RegSetValueExW, RegDeleteKeyW, ...) after
// host::SetUnitRoot, which write the file at once just the same.
#pragma once

#include <string>

namespace ce::host {

// Reads and checks registry.reg (a missing file is an empty registry).
// Throws ImageError naming the file and line of the first fault.
void CheckRegistryFile();

// Sets a REG_SZ value, making the key and its parents when missing, and
// writes registry.reg at once. `keyPath` begins with a root, full or short
// ("HKEY_LOCAL_MACHINE\System\StorageManager\Profiles\SDMemory",
// "HKLM\..."); an empty `name` is the key's default value. Throws
// ImageError when the path is bad, the file is malformed or cannot be
// written.
void WriteRegistryString(const std::u16string& keyPath, const std::u16string& name,
                         const std::u16string& value);

}  // namespace ce::host
