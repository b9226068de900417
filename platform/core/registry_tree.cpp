// core/registry_tree.cpp - the registry in memory.
#include "core/registry_tree.h"

#include <algorithm>

#include "ce/text.h"

namespace ce::host {

namespace {

// Keeps the registry in memory as a tree of keys under fixed roots and supplies the name rules
// that the reader and writer share. Lookups go through SameRegName, so case never tells two names
// apart and the first spelling stays. A path is walked one name at a time from its root. Changing
// calls report whether anything changed, which lets a caller skip writing the file.
struct RootNames {
  RegRoot root;
  const char16_t* full;    // written to the file
  const char16_t* short_;  // also accepted when reading
};

// RegRootName indexes this table by enum value, so the rows must stay in the order of RegRoot.
constexpr RootNames kRoots[] = {
    {RegRoot::kClassesRoot, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {RegRoot::kCurrentUser, u"HKEY_CURRENT_USER", u"HKCU"},
    {RegRoot::kLocalMachine, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {RegRoot::kUsers, u"HKEY_USERS", u"HKU"},
};

// One body for the const and non-const FindKey; the result is a const pointer when `key` is const.
template <class Key>
auto FindIn(Key& key, std::u16string_view n) -> decltype(&key.keys[0]) {
  for (auto& k : key.keys)
    if (SameRegName(k.name, n)) return &k;
  return nullptr;
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

const char16_t* RegRootName(RegRoot root) { return kRoots[static_cast<size_t>(root)].full; }

std::optional<RegRoot> RegRootByName(std::u16string_view name) {
  for (const RootNames& r : kRoots)
    if (SameRegName(name, r.full) || SameRegName(name, r.short_)) return r.root;
  return std::nullopt;
}

bool SameRegName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  // Compares unit by unit in upper case, and skips the conversion where the units are already
  // equal.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && ce::towupper(a[i]) != ce::towupper(b[i])) return false;
  return true;
}

// Says whether a name survives being written on one line and read back. A backslash passes, since
// path splitting is done elsewhere.
bool IsStorableRegName(std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    if (IsHigh(c)) {
      if (i + 1 >= name.size() || !IsLow(name[i + 1])) return false;
      // Skips the low half of the pair just checked, or it would be refused as unpaired.
      ++i;
    } else if (IsLow(c)) {
      return false;
    }
  }
  return true;
}

// ---- RegKey -------------------------------------------------------------------------

RegKey* RegKey::FindKey(std::u16string_view n) { return FindIn(*this, n); }
const RegKey* RegKey::FindKey(std::u16string_view n) const { return FindIn(*this, n); }

RegKey& RegKey::OpenOrAddKey(std::u16string_view n, bool& created) {
  if (RegKey* k = FindKey(n)) return *k;
  // Only ever set, never cleared, so one flag can collect the result over a whole path.
  created = true;
  keys.push_back(RegKey{std::u16string(n), {}, {}});
  return keys.back();
}

bool RegKey::RemoveKey(std::u16string_view n) {
  auto it = std::find_if(keys.begin(), keys.end(), [&](const RegKey& k) { return SameRegName(k.name, n); });
  if (it == keys.end()) return false;
  // The key holds its sub-keys, so the whole branch goes with it.
  keys.erase(it);
  return true;
}

const RegValue* RegKey::FindValue(std::u16string_view n) const {
  for (const RegValue& v : values)
    if (SameRegName(v.name, n)) return &v;
  return nullptr;
}

bool RegKey::SetValue(std::u16string_view n, DWORD type, std::span<const BYTE> data) {
  for (RegValue& v : values) {
    if (!SameRegName(v.name, n)) continue;
    // The four-iterator form also compares lengths, so data that is only a prefix counts as a
    // change.
    if (v.type == type && std::equal(v.data.begin(), v.data.end(), data.begin(), data.end())) return false;
    v.type = type;
    v.data.assign(data.begin(), data.end());
    return true;
  }
  values.push_back(RegValue{std::u16string(n), type, std::vector<BYTE>(data.begin(), data.end())});
  return true;
}

bool RegKey::RemoveValue(std::u16string_view n) {
  auto it =
      std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return SameRegName(v.name, n); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

// ---- RegTree ------------------------------------------------------------------------

RegKey* RegTree::Find(RegRoot root, std::span<const std::u16string> path) {
  // An empty path gives the root itself.
  RegKey* k = &Root(root);
  for (const std::u16string& n : path)
    if (!(k = k->FindKey(n))) return nullptr;
  return k;
}

const RegKey* RegTree::Find(RegRoot root, std::span<const std::u16string> path) const {
  const RegKey* k = &Root(root);
  for (const std::u16string& n : path)
    if (!(k = k->FindKey(n))) return nullptr;
  return k;
}

RegKey& RegTree::Create(RegRoot root, std::span<const std::u16string> path, bool& created) {
  // Cleared once here; with A present and B missing, the path A, B ends with true.
  created = false;
  RegKey* k = &Root(root);
  for (const std::u16string& n : path) k = &k->OpenOrAddKey(n, created);
  return *k;
}

bool RegTree::Remove(RegRoot root, std::span<const std::u16string> path) {
  // A root cannot be removed, and path.back() needs at least one name.
  if (path.empty()) return false;
  RegKey* parent = Find(root, path.first(path.size() - 1));
  return parent && parent->RemoveKey(path.back());
}

}  // namespace ce::host
