// core/registry_tree.h - the registry in memory: keys, values, the four roots.
//
// Names compare without regard to letter case (the unit's upcase rules, as
// ce::towupper has them) and keep the case they were created with. Children
// and values keep the order they were made in, so that writing the registry
// back keeps a hand-written file's layout.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ce/types.h"

namespace ce::host {

// The predefined roots, in the order the file lists them.
enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };
inline constexpr size_t kRegRootCount = 4;

// "HKEY_LOCAL_MACHINE" for kLocalMachine, ...
const char16_t* RegRootName(RegRoot root);
// A root by its full name or its short form (HKLM, HKCU, HKCR, HKU), any case.
std::optional<RegRoot> RegRootByName(std::u16string_view name);

bool SameRegName(std::u16string_view a, std::u16string_view b);

struct RegValue {
  std::u16string name;     // as created; empty for the key's default value
  DWORD type = 0;          // REG_SZ, REG_DWORD, ... (any number is kept)
  std::vector<BYTE> data;  // raw bytes; REG_SZ text ends with a zero unit
};

struct RegKey {
  std::u16string name;           // as created; empty for a root
  std::vector<RegValue> values;  // in the order they were made
  std::vector<RegKey> keys;      // sub-keys, in the order they were made

  RegKey* FindKey(std::u16string_view n);
  const RegKey* FindKey(std::u16string_view n) const;
  // The sub-key `n`, made when missing (`created` tells which).
  RegKey& OpenOrAddKey(std::u16string_view n, bool& created);
  bool RemoveKey(std::u16string_view n);  // with everything below it

  const RegValue* FindValue(std::u16string_view n) const;
  // Sets a value; an existing one keeps the case of its name. Returns false
  // when the value was already exactly so.
  bool SetValue(std::u16string_view n, DWORD type, std::span<const BYTE> data);
  bool RemoveValue(std::u16string_view n);
};

// A key path below a root: its components, none empty.
using RegPath = std::vector<std::u16string>;

struct RegTree {
  std::array<RegKey, kRegRootCount> roots;  // indexed by RegRoot

  RegKey& Root(RegRoot r) { return roots[static_cast<size_t>(r)]; }
  const RegKey& Root(RegRoot r) const { return roots[static_cast<size_t>(r)]; }
  // The key at `path` below `root`, or null.
  RegKey* Find(RegRoot root, std::span<const std::u16string> path);
  const RegKey* Find(RegRoot root, std::span<const std::u16string> path) const;
  // The key at `path`, made with every missing key on the way; `created`
  // tells whether any key was new.
  RegKey& Create(RegRoot root, std::span<const std::u16string> path, bool& created);
  // Removes the key at `path` (not empty) with its sub-keys; false when missing.
  bool Remove(RegRoot root, std::span<const std::u16string> path);
};

// A name the registry file can hold: no CR, LF or zero unit and no unpaired
// surrogate (the file is line-based UTF-8 text).
bool IsStorableRegName(std::u16string_view name);

}  // namespace ce::host
