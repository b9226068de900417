// core/registry.cpp - the ce:: registry calls over registry.reg.
//
// An opened key is an entry of the handle table that holds the key's root
// and path, not the key itself: the file may be read again (or changed by
// another process) between two calls. A key deleted meanwhile makes the calls
// on its handle fail with ERROR_BADKEY.
//
// Each open, create and query goes to run/trace.log, the way the device's
// debugger would see it, e.g.
//   RegOpenKeyExW "\System\StorageManager\Profiles\SDMemory" -> 0
//   RegQueryValueExW "Folder" -> 2
#include "ce/registry.h"

#include <cstring>
#include <string>

#include "ce/text.h"
#include "core/handles.h"
#include "core/registry_cache.h"
#include "core/trace.h"

namespace ce {

namespace {

// Windows' values for the predefined roots, sign-extended as Windows does.
// Kept as constants so the handles below are set before any constructor
// of another file can look at them.
constexpr ULONG_PTR PredefinedKey(DWORD v) {
  return static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(v)));
}
constexpr ULONG_PTR kClassesRoot = PredefinedKey(0x80000000);
constexpr ULONG_PTR kCurrentUser = PredefinedKey(0x80000001);
constexpr ULONG_PTR kLocalMachine = PredefinedKey(0x80000002);
constexpr ULONG_PTR kUsers = PredefinedKey(0x80000003);

constexpr LONG kSuccess = static_cast<LONG>(ERROR_SUCCESS);

LONG Status(DWORD error) { return static_cast<LONG>(error); }

struct KeyObject : host::KernelObject {
  host::RegRoot root = host::RegRoot::kLocalMachine;  // the root it lies under
  host::RegPath path;                                 // its path below the root
};

// Where a key handle points to.
struct KeyRef {
  host::RegRoot root;  // the predefined root
  host::RegPath path;  // below it; empty for the root itself
};

bool Resolve(HKEY key, KeyRef& out) {
  static constexpr ULONG_PTR roots[] = {kClassesRoot, kCurrentUser, kLocalMachine, kUsers};
  for (size_t i = 0; i < host::kRegRootCount; ++i) {
    if (reinterpret_cast<ULONG_PTR>(key) == roots[i]) {
      out = {static_cast<host::RegRoot>(i), {}};
      return true;
    }
  }
  auto object = host::Lookup<KeyObject>(reinterpret_cast<HANDLE>(key));
  if (!object) return false;
  out = {object->root, object->path};
  return true;
}

// Appends the components of a sub-key path. Empty components are skipped, so
// a leading backslash (which the device accepts) or a doubled one is harmless.
void AppendPath(host::RegPath& path, LPCWSTR subKey) {
  if (!subKey) return;
  const WCHAR* p = subKey;
  while (*p) {
    const WCHAR* end = p;
    while (*end && *end != u'\\') ++end;
    if (end != p) path.emplace_back(p, static_cast<size_t>(end - p));
    p = *end ? end + 1 : end;
  }
}

bool Storable(const host::RegPath& path) {
  for (const std::u16string& n : path)
    if (!host::IsStorableRegName(n)) return false;
  return true;
}

std::string Quoted(LPCWSTR s) { return "\"" + (s ? ToUtf8(s) : std::string()) + "\""; }

LONG Traced(const std::string& call, LONG result, const std::string& why) {
  host::Trace(call + " -> " + std::to_string(result) + (why.empty() ? "" : " (" + why + ")"));
  return result;
}

HKEY NewHandle(const KeyRef& ref) {
  auto object = std::make_shared<KeyObject>();
  object->root = ref.root;
  object->path = ref.path;
  return reinterpret_cast<HKEY>(host::InsertHandle(std::move(object)));
}

}  // namespace

HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(kClassesRoot);
HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(kCurrentUser);
HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(kLocalMachine);
HKEY const HKEY_USERS = reinterpret_cast<HKEY>(kUsers);

LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  const std::string call = "RegOpenKeyExW " + Quoted(subKey);
  if (!result) return Traced(call, Status(ERROR_INVALID_PARAMETER), "");
  *result = nullptr;
  KeyRef base;
  if (!Resolve(root, base)) return Traced(call, Status(ERROR_INVALID_HANDLE), "");
  KeyRef target = base;
  AppendPath(target.path, subKey);
  std::string why;
  LONG r = host::ReadRegistry(
      [&](const host::RegTree& tree) {
        if (!tree.Find(base.root, base.path)) return Status(ERROR_BADKEY);
        if (!tree.Find(target.root, target.path)) return Status(ERROR_FILE_NOT_FOUND);
        return kSuccess;
      },
      why);
  if (r == kSuccess) *result = NewHandle(target);
  return Traced(call, r, why);
}

LONG RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                     PHKEY result, LPDWORD disposition) {
  const std::string call = "RegCreateKeyExW " + Quoted(subKey);
  if (!result) return Traced(call, Status(ERROR_INVALID_PARAMETER), "");
  *result = nullptr;
  KeyRef base;
  if (!Resolve(root, base)) return Traced(call, Status(ERROR_INVALID_HANDLE), "");
  KeyRef target = base;
  AppendPath(target.path, subKey);
  if (!Storable(target.path)) return Traced(call, Status(ERROR_INVALID_PARAMETER), "");
  bool created = false;
  std::string why;
  LONG r = host::ChangeRegistry(
      [&](host::RegTree& tree, bool& dirty) {
        if (!tree.Find(base.root, base.path)) return Status(ERROR_BADKEY);
        tree.Create(target.root, target.path, created);
        dirty = created;
        return kSuccess;
      },
      why);
  if (r == kSuccess) {
    *result = NewHandle(target);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  if (r == kSuccess) why = created ? "created" : "opened";
  return Traced(call, r, why);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                      LPDWORD dataSize) {
  const std::string call = "RegQueryValueExW " + Quoted(valueName);
  if (reserved || (data && !dataSize)) return Traced(call, Status(ERROR_INVALID_PARAMETER), "");
  KeyRef ref;
  if (!Resolve(key, ref)) return Traced(call, Status(ERROR_INVALID_HANDLE), "");
  const std::u16string name = valueName ? valueName : u"";
  std::string why;
  LONG r = host::ReadRegistry(
      [&](const host::RegTree& tree) {
        const host::RegKey* k = tree.Find(ref.root, ref.path);
        if (!k) return Status(ERROR_BADKEY);
        const host::RegValue* v = k->FindValue(name);
        if (!v) return Status(ERROR_FILE_NOT_FOUND);
        const DWORD size = static_cast<DWORD>(v->data.size());
        if (type) *type = v->type;
        if (!dataSize) return kSuccess;
        const bool fits = *dataSize >= size;
        *dataSize = size;
        if (!data) return kSuccess;
        if (!fits) return Status(ERROR_MORE_DATA);
        if (size) std::memcpy(data, v->data.data(), size);
        return kSuccess;
      },
      why);
  return Traced(call, r, why);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  const std::string call = "RegSetValueExW " + Quoted(valueName);
  if (!data && dataSize) return Traced(call, Status(ERROR_INVALID_PARAMETER), "");
  const std::u16string name = valueName ? valueName : u"";
  if (!host::IsStorableRegName(name)) return Traced(call, Status(ERROR_INVALID_PARAMETER), "");
  KeyRef ref;
  if (!Resolve(key, ref)) return Traced(call, Status(ERROR_INVALID_HANDLE), "");
  std::string why;
  LONG r = host::ChangeRegistry(
      [&](host::RegTree& tree, bool& dirty) {
        host::RegKey* k = tree.Find(ref.root, ref.path);
        if (!k) return Status(ERROR_BADKEY);
        dirty = k->SetValue(name, type, std::span<const BYTE>(data, data ? dataSize : 0));
        return kSuccess;
      },
      why);
  return Traced(call, r, why);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  const std::string call = "RegDeleteValueW " + Quoted(valueName);
  KeyRef ref;
  if (!Resolve(key, ref)) return Traced(call, Status(ERROR_INVALID_HANDLE), "");
  const std::u16string name = valueName ? valueName : u"";
  std::string why;
  LONG r = host::ChangeRegistry(
      [&](host::RegTree& tree, bool& dirty) {
        host::RegKey* k = tree.Find(ref.root, ref.path);
        if (!k) return Status(ERROR_BADKEY);
        dirty = k->RemoveValue(name);
        return dirty ? kSuccess : Status(ERROR_FILE_NOT_FOUND);
      },
      why);
  return Traced(call, r, why);
}

// As on CE, the key goes with everything below it.
LONG RegDeleteKeyW(HKEY root, LPCWSTR subKey) {
  const std::string call = "RegDeleteKeyW " + Quoted(subKey);
  if (!subKey) return Traced(call, Status(ERROR_INVALID_PARAMETER), "");
  KeyRef base;
  if (!Resolve(root, base)) return Traced(call, Status(ERROR_INVALID_HANDLE), "");
  KeyRef target = base;
  AppendPath(target.path, subKey);
  if (target.path.empty()) return Traced(call, Status(ERROR_ACCESS_DENIED), "");  // a predefined root
  std::string why;
  LONG r = host::ChangeRegistry(
      [&](host::RegTree& tree, bool& dirty) {
        if (!tree.Find(base.root, base.path)) return Status(ERROR_BADKEY);
        dirty = tree.Remove(target.root, target.path);
        return dirty ? kSuccess : Status(ERROR_FILE_NOT_FOUND);
      },
      why);
  return Traced(call, r, why);
}

LONG RegCloseKey(HKEY key) {
  KeyRef ref;
  if (!Resolve(key, ref)) return Status(ERROR_INVALID_HANDLE);
  HANDLE h = reinterpret_cast<HANDLE>(key);
  if (host::Lookup<KeyObject>(h)) host::RemoveHandle(h);
  return kSuccess;  // closing a predefined root is allowed and does nothing
}

}  // namespace ce
