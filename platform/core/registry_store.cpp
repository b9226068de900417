// core/registry_store.cpp - checking registry.reg and setting values for tools.
#include "core/registry_store.h"

#include <vector>

#include "ce/registry.h"
#include "ce/text.h"
#include "core/image.h"
#include "core/registry_cache.h"

namespace ce::host {

// Lets tools check registry.reg and set one string value in it. The check forces a read of the
// file and throws ImageError on a fault. The write splits a full key path and checks its names
// before any lock is taken, then hands a callback to ChangeRegistry, which holds the locks while
// the callback edits the tree.
void CheckRegistryFile() { LoadRegistryOrThrow(); }

void WriteRegistryString(const std::u16string& keyPath, const std::u16string& name,
                         const std::u16string& value) {
  auto fail = [&](const std::string& what) {
    throw ImageError("registry key " + ToUtf8(keyPath) + ": " + what);
  };
  std::vector<std::u16string> parts;
  for (size_t start = 0;;) {
    size_t slash = keyPath.find(u'\\', start);
    std::u16string part = keyPath.substr(start, slash == std::u16string::npos ? slash : slash - start);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::u16string::npos) break;
    start = slash + 1;
  }
  std::optional<RegRoot> root = parts.empty() ? std::nullopt : RegRootByName(parts.front());
  if (!root) fail("does not begin with a root key (HKEY_LOCAL_MACHINE, ...)");
  RegPath path(parts.begin() + 1, parts.end());
  for (const std::u16string& p : path)
    if (!IsStorableRegName(p)) fail("a key name holds a line break or bad UTF-16");
  if (!IsStorableRegName(name)) fail("the value name holds a line break or bad UTF-16");

  std::vector<BYTE> data;
  for (char16_t c : value) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  // REG_SZ data ends with a UTF-16 zero; "A" becomes 41 00 00 00.
  data.push_back(0);
  data.push_back(0);
  std::string why;
  LONG r = ChangeRegistry(
      [&](RegTree& tree, bool& dirty) {
        bool created;
        RegKey& key = tree.Create(*root, path, created);
        // Stays false when the same bytes are already stored, so ChangeRegistry skips the write.
        dirty = key.SetValue(name, REG_SZ, data) || created;
        return static_cast<LONG>(ERROR_SUCCESS);
      },
      why);
  if (r != static_cast<LONG>(ERROR_SUCCESS))
    throw ImageError(why.empty() ? "registry.reg: cannot write" : why);
}

}  // namespace ce::host
