// registry_fuzz.cpp - fuzz target of the reader of the unit's registry.reg:
// the text parser, the writer and the cached store behind the ce:: registry
// calls.
//
// Input: the bytes of a registry.reg, as they would lie in the unit image.
//
// Checks beyond the sanitizers:
//  - a refusal names the file and a line of it ("<file>:<line>: ...");
//  - what was read, written back and read again is the same tree (names with
//    their case, order, types and data), and writing that gives the same text;
//  - the same bytes as the unit's registry.reg: the store refuses them
//    exactly when the parser does; every key opens and every value reads
//    back as parsed through RegOpenKeyExW and RegQueryValueExW (also with a
//    buffer one byte short); a RegSetValueExW writes the file back, and that
//    file holds the tree read plus the new value.
// The unit image lives in a temporary folder (in /dev/shm when there is
// one: the store syncs every write) and is removed at exit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ce/errors.h"
#include "ce/registry.h"
#include "core/image.h"
#include "core/registry_store.h"
#include "core/registry_text.h"
#include "core/registry_tree.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using ce::host::RegKey;
using ce::host::RegRoot;
using ce::host::RegTree;
using ce::host::RegValue;

constexpr size_t kMaxInput = 1 << 16;  // longer files teach nothing more
constexpr int kMaxKeysOpened = 64;     // keys checked through the ce:: calls per input
constexpr char kFileName[] = "fuzz.reg";
constexpr char16_t kAddedKey[] = u"QzFuzzAdded";  // where the write-back adds its value
constexpr char16_t kAddedValue[] = u"Written";
constexpr ce::BYTE kAddedData[] = {1, 2, 3};

using qzfuzz::Require;

bool Is(ce::LONG result, ce::DWORD error) { return result == static_cast<ce::LONG>(error); }

struct FuzzUnit {
  fs::path root;  // the unit image
  fs::path reg;   // registry.reg
  fs::path run;   // run/ (lock and logs)
};

FuzzUnit* gUnit = nullptr;

FuzzUnit& Unit() {
  if (gUnit) return *gUnit;
  gUnit = new FuzzUnit;
  gUnit->root = qzfuzz::ScratchImage("registry");
  gUnit->reg = gUnit->root / "registry.reg";
  gUnit->run = gUnit->root / "run";
  ce::host::SetUnitRoot(gUnit->root);
  return *gUnit;
}

using qzfuzz::CheckRefusal;

bool SameKey(const RegKey& a, const RegKey& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const RegValue& x = a.values[i];
    const RegValue& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (size_t i = 0; i < a.keys.size(); ++i)
    if (!SameKey(a.keys[i], b.keys[i])) return false;
  return true;
}

bool SameTree(const RegTree& a, const RegTree& b) {
  for (size_t r = 0; r < ce::host::kRegRootCount; ++r)
    if (!SameKey(a.roots[r], b.roots[r])) return false;
  return true;
}

ce::HKEY RootHandle(RegRoot root) {
  switch (root) {
    case RegRoot::kClassesRoot: return ce::HKEY_CLASSES_ROOT;
    case RegRoot::kCurrentUser: return ce::HKEY_CURRENT_USER;
    case RegRoot::kLocalMachine: return ce::HKEY_LOCAL_MACHINE;
    case RegRoot::kUsers: return ce::HKEY_USERS;
  }
  return nullptr;
}

// Every value of `key` read through the ce:: calls equals the parsed one.
void CheckValues(ce::HKEY handle, const RegKey& key) {
  for (const RegValue& v : key.values) {
    ce::DWORD type = 0xFFFFFFFF;
    ce::DWORD size = 0;
    Require(Is(ce::RegQueryValueExW(handle, v.name.c_str(), nullptr, &type, nullptr, &size), ce::ERROR_SUCCESS));
    Require(type == v.type && size == v.data.size());
    std::vector<ce::BYTE> data(v.data.size() + 1, 0xEE);
    if (!v.data.empty()) {
      ce::DWORD shortSize = size - 1;
      Require(Is(ce::RegQueryValueExW(handle, v.name.c_str(), nullptr, nullptr, data.data(), &shortSize),
                 ce::ERROR_MORE_DATA));
      Require(shortSize == size);
    }
    size = static_cast<ce::DWORD>(data.size());
    Require(Is(ce::RegQueryValueExW(handle, v.name.c_str(), nullptr, &type, data.data(), &size), ce::ERROR_SUCCESS));
    Require(size == v.data.size() && std::equal(v.data.begin(), v.data.end(), data.begin()));
    Require(data.back() == 0xEE);  // nothing written past the value
  }
}

// Opens every key (the first kMaxKeysOpened in tree order) by its full path.
void CheckKeys(RegRoot root, const RegKey& key, const std::u16string& path, int& opened) {
  for (const RegKey& sub : key.keys) {
    if (opened >= kMaxKeysOpened) return;
    ++opened;
    const std::u16string subPath = path.empty() ? sub.name : path + u"\\" + sub.name;
    ce::HKEY handle = nullptr;
    Require(Is(ce::RegOpenKeyExW(RootHandle(root), subPath.c_str(), 0, 0, &handle), ce::ERROR_SUCCESS));
    CheckValues(handle, sub);
    ce::RegCloseKey(handle);
    CheckKeys(root, sub, subPath, opened);
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ThroughTheStore(std::string_view bytes, const RegTree* parsed) {
  FuzzUnit& unit = Unit();
  {
    std::ofstream out(unit.reg, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Require(out.good());
  }
  bool refused = false;
  try {
    ce::host::CheckRegistryFile();
  } catch (const ce::host::ImageError& e) {
    refused = true;
    CheckRefusal(e.what(), unit.reg.string(), bytes);
  }
  Require(refused == (parsed == nullptr));
  if (!parsed) {
    ce::HKEY handle = nullptr;
    Require(Is(ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, u"Software", 0, 0, &handle), ce::ERROR_BADDB));
    return;
  }

  for (size_t r = 0; r < ce::host::kRegRootCount; ++r) {
    const RegRoot root = static_cast<RegRoot>(r);
    CheckValues(RootHandle(root), parsed->Root(root));
    int opened = 0;
    CheckKeys(root, parsed->Root(root), u"", opened);
  }

  // The write-back: one new value under a key of its own.
  ce::HKEY added = nullptr;
  ce::DWORD disposition = 0;
  Require(Is(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kAddedKey, 0, nullptr, 0, 0, nullptr, &added, &disposition),
             ce::ERROR_SUCCESS));
  Require(
      Is(ce::RegSetValueExW(added, kAddedValue, 0, ce::REG_BINARY, kAddedData, sizeof kAddedData), ce::ERROR_SUCCESS));
  ce::RegCloseKey(added);

  RegTree expected = *parsed;
  bool created = false;
  const std::u16string addedKey = kAddedKey;
  RegKey& key = expected.Create(RegRoot::kLocalMachine, std::span(&addedKey, 1), created);
  key.SetValue(kAddedValue, ce::REG_BINARY, kAddedData);
  const RegTree stored = ce::host::ParseRegistryText(ReadFile(unit.reg), unit.reg.string());
  Require(SameTree(stored, expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  RegTree tree;
  bool parsed = true;
  try {
    tree = ce::host::ParseRegistryText(bytes, kFileName);
  } catch (const ce::host::ImageError& e) {
    parsed = false;
    CheckRefusal(e.what(), kFileName, bytes);
  }

  if (parsed) {
    const std::string written = ce::host::FormatRegistryText(tree);
    RegTree again;
    try {
      again = ce::host::ParseRegistryText(written, kFileName);
    } catch (const ce::host::ImageError&) {
      Require(false);  // the writer wrote what the reader refuses
    }
    Require(SameTree(tree, again));
    Require(ce::host::FormatRegistryText(again) == written);
  }

  ThroughTheStore(bytes, parsed ? &tree : nullptr);
  std::error_code ec;
  fs::remove(gUnit->run / "trace.log", ec);  // the logs would grow with every input
  fs::remove(gUnit->run / "debug.log", ec);
  return 0;
}
