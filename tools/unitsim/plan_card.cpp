// plan_card.cpp - unitsim plan, reading the card: the card's folder name as
// the unit's programs find it, and an entry of the unit's file system as it
// is now (plan_parts.h).
#include <fstream>

#include "ce/files.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "commands.h"
#include "core/host_entry.h"
#include "plan_parts.h"

namespace fs = std::filesystem;

namespace unitsim {

// ---- the card -----------------------------------------------------------------------------

std::string CardFolderName() {
  ce::HKEY key = nullptr;
  char16_t value[261] = {};
  ce::DWORD type = 0, size = sizeof(char16_t) * 260;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, u"\\System\\StorageManager\\Profiles\\SDMemory", 0, 0, &key) !=
      ce::ERROR_SUCCESS)
    return "Storage Card";
  ce::LONG rc = ce::RegQueryValueExW(key, u"Folder", nullptr, &type, reinterpret_cast<ce::BYTE*>(value), &size);
  ce::RegCloseKey(key);
  if (rc != ce::ERROR_SUCCESS || (type != ce::REG_SZ && type != ce::REG_EXPAND_SZ)) return "Storage Card";
  return ce::ToUtf8(std::u16string(value, ce::wcsnlen(value, size / 2)));
}

namespace plan_parts {

Here Look(const std::u16string& unitPath) {
  Here h;
  ce::host::HostEntry p;
  if (ce::host::LookUpUnitPath(unitPath.c_str(), p) != ce::ERROR_SUCCESS) return h;
  h.host = p.host;
  h.exists = p.exists;
  h.folder = p.folder;
  h.size = p.size;
  if (h.exists) {
    ce::DWORD a = ce::GetFileAttributesW(unitPath.c_str());
    h.readOnly = a != ce::INVALID_FILE_ATTRIBUTES && (a & ce::FILE_ATTRIBUTE_READONLY);
  }
  return h;
}

std::string ReadHead(const fs::path& file, size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace plan_parts

}  // namespace unitsim
