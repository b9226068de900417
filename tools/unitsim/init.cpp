// init.cpp - unitsim init: lays out a new unit image.
#include <charconv>
#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

#include "ce/registry.h"
#include "ce/text.h"
#include "commands.h"
#include "host/image.h"
#include "sim/profile.h"
#include "sim/resource_block.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

constexpr const char16_t* kStorageManagerKey = u"System\\StorageManager\\Profiles\\SDMemory";

int UsageError(const std::string& what) {
  std::cerr << "unitsim init: " << what << "\n";
  return kUsage;
}

// A folder name the unit's file system accepts, one path component.
bool GoodFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

bool WriteFile(const fs::path& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) error = path.string() + ": cannot write";
  return static_cast<bool>(out);
}

// Folder value of the storage manager's key, through the unit's registry.
int WriteCardFolder(const fs::path& root, const std::string& folder) {
  try {
    ce::host::SetUnitRoot(root);
    ce::HKEY key = nullptr;
    ce::DWORD disposition = 0;
    ce::LONG rc = ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kStorageManagerKey, 0, nullptr,
                                      ce::REG_OPTION_NON_VOLATILE, ce::KEY_ALL_ACCESS, nullptr,
                                      &key, &disposition);
    if (rc == ce::ERROR_SUCCESS) {
      std::u16string value = ce::FromUtf8(folder);
      rc = ce::RegSetValueExW(key, u"Folder", 0, ce::REG_SZ,
                              reinterpret_cast<const ce::BYTE*>(value.c_str()),
                              static_cast<ce::DWORD>((value.size() + 1) * sizeof(char16_t)));
      ce::RegCloseKey(key);
    }
    if (rc != ce::ERROR_SUCCESS) {
      std::cerr << "unitsim init: " << (root / "registry.reg").string()
                << ": cannot set the card folder (error " << rc << ")\n";
      return kProblem;
    }
  } catch (const ce::host::ImageError& e) {
    std::cerr << "unitsim init: " << e.what() << "\n";
    return kProblem;
  }
  return kOk;
}

}  // namespace

// "800x480" -> width and height within the profile's limits.
bool ParseScreen(std::string_view text, int& width, int& height) {
  size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  auto side = [](std::string_view s, int& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && s[0] != '-' &&
           out >= 1 && out <= ce::sim::kScreenSideMax;
  };
  return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

int Init(const InitOptions& options) {
  ce::sim::Profile profile;
  if (options.platform) {
    if (options.platform->size() > ce::sim::kPlatformTextMax)
      return UsageError("--platform: at most " + std::to_string(ce::sim::kPlatformTextMax) +
                        " bytes (CBN1: sends the first 32)");
    profile.platformText = *options.platform;
  }
  if (options.screen &&
      !ParseScreen(*options.screen, profile.screenWidth, profile.screenHeight))
    return UsageError("--screen \"" + *options.screen + "\": expected WIDTHxHEIGHT, e.g. 800x480, "
                      "each side from 1 to " + std::to_string(ce::sim::kScreenSideMax));
  if (!GoodFolderName(options.cardFolder))
    return UsageError("--card-folder \"" + options.cardFolder +
                      "\": not a folder name (one name, none of < > : \" / \\ | ? *)");

  std::error_code ec;
  const fs::path& dir = options.dir;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) return UsageError(dir.string() + ": exists and is not a folder");
    if (!fs::is_empty(dir, ec) && !options.force)
      return UsageError(dir.string() +
                        ": exists and is not empty (use --force to write the image into it)");
  }

  const fs::path cardDir = fs::path("fs") / options.cardFolder / "QZGPSINSTALL";
  const fs::path folders[] = {cardDir, "fs/FlashDisk", "fs/DATA", "hw", "run"};
  for (const fs::path& folder : folders) {
    fs::create_directories(dir / folder, ec);
    if (ec) return UsageError((dir / folder).string() + ": cannot create: " + ec.message());
  }
  fs::path root = fs::canonical(dir, ec);
  if (ec) return UsageError(dir.string() + ": " + ec.message());

  std::string error;
  std::string ini = ce::sim::FormatProfile(profile);
  if (!WriteFile(root / "unit.ini", ini, error)) return UsageError(error);
  if (int rc = WriteCardFolder(root, options.cardFolder); rc != kOk) return rc;
  // The DSK9: resource block with the logo's entry 17 (platform kind 5); a
  // block already there is kept, as the other files are.
  bool blockKept = fs::exists(root / "hw" / "dsk9.bin", ec);
  if (!blockKept) {
    std::vector<ce::sim::ResourceSpec> chain;
    ce::sim::ParseChain(profile.dsk9Chain, chain);
    std::string blockError = ce::sim::StoreBlock(root / "hw" / "dsk9.bin", ce::sim::LayOutBlock(chain));
    if (!blockError.empty()) return UsageError(blockError);
  }

  std::cout << "made unit image " << root.string() << "\n"
            << "  unit.ini      platform text \"" << profile.platformText << "\", screen "
            << profile.screenWidth << "x" << profile.screenHeight << "\n"
            << "  registry.reg  card folder \"" << options.cardFolder << "\"\n"
            << "  " << cardDir.generic_string() << "/\n"
            << "  fs/FlashDisk/\n"
            << "  fs/DATA/\n"
            << "  hw/dsk9.bin   " << (blockKept ? "kept" : "resource chain " + profile.dsk9Chain) << "\n"
            << "  run/\n";
  return kOk;
}

}  // namespace unitsim
