// card.cpp - unitsim card: lays out the storage card of a unit image.
//
// The card is the folder of fs/ that the registry names (the storage
// manager's "Folder" value, "Storage Card" when there is none, as the
// unit's programs then assume). What goes where:
//   <card>\QZGPSINSTALL\Instar_noauto.exe   the updater (this build's Instar)
//   <card>\QZGPSINSTALL\QQ                  the install package, beside it
//   <card>\QZGPSINSTALL\AutoUpdateAp.ini    marker: no final message box
//   <card>\QZGPSINSTALL\LOGO.bmp            the new boot logo (a PNG is converted
//                                           for the unit: card_logo.h)
//   <card>\QZGPSINSTALL\BTName.txt          the Bluetooth name
//   <card>\QZGPSINSTALL\systemsettings_bak.ini  settings: the launcher writes the
//                                           name into it and backs it up to \DATA\BAK
//   <card>\SystemSettings_Bak.ini           the same settings: the updater copies
//                                           it to \DATA\F_INI
//   <card>\QZGPSINSTALL\checksum.txt        copied to \FlashDisk\FBoot\Checksum.txt
//   <card>\Install-OS.ini                   copied over <card>\Install.ini
// Files already on the card and not named stay. Every source is checked
// before anything is written, so a refused command changes nothing.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <iostream>
#include <vector>

#include "card_logo.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "common/cli.h"
#include "commands.h"
#include "core/image.h"
#include "core/host_entry.h"
#include "core/registry_store.h"
#include "launcher/bluetooth_name.h"
#include "common/output.h"
#include "sim/profile.h"
#include "stored_logo.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

constexpr const char* kCmd = "unitsim card: ";
constexpr const char16_t* kStorageManagerKey = u"\\System\\StorageManager\\Profiles\\SDMemory";
constexpr const char* kDefaultFolder = "Storage Card";
constexpr const char* kPackageFolder = "QZGPSINSTALL";
// The longest card path the launcher builds is the card root and this.
constexpr size_t kLongestSuffix = sizeof("\\QZGPSINSTALL\\systemsettings_bak.ini") - 1;
constexpr size_t kMaxPath = 260;  // units, with the terminating zero
constexpr size_t kNameFieldUnits = BT_FIELD_UNITS;  // the settings file's Bluetooth name field
constexpr size_t kNameFileBytes = BT_NAME_BYTES;    // what the launcher reads of BTName.txt

int Fail(int code, const std::string& what) {
  std::cerr << kCmd << what << "\n";
  return code;
}

// One file to put on the card.
struct Placement {
  std::string unitPath;      // "\Storage Card\QZGPSINSTALL\QQ"
  fs::path source;           // host file to copy ("" when `bytes` holds the content)
  std::string bytes;         // the content when made here
  bool program = false;      // keeps the execute bit
  std::string detail;        // shown after the size
};

// The folder name of the card, as the launcher and the updater will find
// it. Sets `note` when the registry has none.
int CardFolder(std::string& folder, std::string& note) {
  const fs::path registry = ce::host::Image().root / "registry.reg";
  ce::HKEY key = nullptr;
  ce::LONG rc = ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kStorageManagerKey, 0, 0, &key);
  char16_t value[kMaxPath + 1] = {};
  ce::DWORD type = 0, size = sizeof(char16_t) * kMaxPath;
  if (rc == ce::ERROR_SUCCESS) {
    rc = ce::RegQueryValueExW(key, u"Folder", nullptr, &type, reinterpret_cast<ce::BYTE*>(value), &size);
    ce::RegCloseKey(key);
  }
  if (rc == ce::ERROR_FILE_NOT_FOUND) {
    folder = kDefaultFolder;
    note = registry.string() + " names no card folder (HKEY_LOCAL_MACHINE\\System\\StorageManager\\"
           "Profiles\\SDMemory, \"Folder\"): the unit's programs then use \"" + kDefaultFolder + "\"";
    return tools::kOk;
  }
  const std::string fix = "; set it with: unitsim init DIR --force --card-folder NAME";
  if (rc == ce::ERROR_MORE_DATA)
    return Fail(tools::kBrokenImage, registry.string() + ": the card folder name is longer than " +
                                         std::to_string(kMaxPath - 1) + " characters" + fix);
  if (rc != ce::ERROR_SUCCESS)
    return Fail(tools::kBrokenImage,
                registry.string() + ": cannot read the card folder (error " + std::to_string(rc) + ")");
  // The launcher takes any value as text, the updater only a string: only
  // a string means the same card to both.
  if ((type != ce::REG_SZ && type != ce::REG_EXPAND_SZ) || size % 2 != 0)
    return Fail(tools::kBrokenImage, registry.string() + ": the card folder value is not a string (type " +
                                         std::to_string(type) + ")" + fix);
  folder = ce::ToUtf8(std::u16string(value, ce::wcsnlen(value, size / 2)));
  if (!GoodFolderName(folder))
    return Fail(tools::kBrokenImage, registry.string() + ": the card folder \"" + folder +
                                         "\" is not a folder name (one name, none of < > : \" / \\ | ? *)" + fix);
  if (1 + ce::FromUtf8(folder).size() + kLongestSuffix >= kMaxPath)
    return Fail(tools::kBrokenImage, registry.string() + ": the card folder \"" + folder +
                                         "\" is too long: the card's paths would not fit the unit's " +
                                         std::to_string(kMaxPath) + "-character paths" + fix);
  return tools::kOk;
}

// The host place of a unit path, found without regard to letter case as
// the unit finds it.
int Resolve(const std::string& unitPath, ce::host::HostEntry& out) {
  ce::DWORD rc = ce::host::LookUpUnitPath(ce::FromUtf8(unitPath).c_str(), out);
  if (rc != ce::ERROR_SUCCESS)
    return Fail(tools::kUsage, unitPath + ": not a path the unit can use (error " + std::to_string(rc) + ")");
  return tools::kOk;
}

// Makes a folder of the card when it is missing. `made` tells whether it was.
int EnsureFolder(const std::string& unitPath, bool& made) {
  ce::host::HostEntry p;
  if (int rc = Resolve(unitPath, p); rc != tools::kOk) return rc;
  made = false;
  if (p.folder) return tools::kOk;
  if (p.exists) return Fail(tools::kUsage, p.host.string() + ": is a file, where the card needs a folder");
  std::error_code ec;
  fs::create_directory(p.host, ec);
  if (ec) return Fail(tools::kUsage, p.host.string() + ": cannot create: " + ec.message());
  made = true;
  return tools::kOk;
}

// A source must be a file that can be read.
int CheckSource(const char* option, const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return Fail(tools::kUsage, std::string(option) + " " + file.string() + ": no such file");
  if (!fs::is_regular_file(file, ec))
    return Fail(tools::kUsage, std::string(option) + " " + file.string() + ": not a file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(tools::kUsage, std::string(option) + " " + file.string() + ": cannot read");
  return tools::kOk;
}

// Puts one file on the card under its exact name: a file there under
// another letter case is replaced, so the card holds one of each.
int Place(const Placement& p, std::uint64_t& size, tools::Progress& progress) {
  ce::host::HostEntry dest;
  if (int rc = Resolve(p.unitPath, dest); rc != tools::kOk) return rc;
  if (dest.folder) return Fail(tools::kUsage, dest.host.string() + ": is a folder, where the card needs a file");
  std::error_code ec;
  if (dest.exists && !p.source.empty() && fs::equivalent(p.source, dest.host, ec)) {
    size = fs::file_size(dest.host, ec);  // the card's own file, given as the source: in place
    return tools::kOk;
  }
  const std::string leaf = p.unitPath.substr(p.unitPath.rfind('\\') + 1);
  const fs::path target = dest.parent / leaf;
  // Written beside its name and renamed into place when whole: a full disk
  // or a file-size limit never leaves a cut file on the card (the old one
  // stays), and the message says why.
  tools::SafeFile out(target);
  if (!out.Open()) return Fail(tools::kUsage, out.Error());
  if (!p.source.empty()) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(p.source.c_str(), "rb"), &std::fclose);
    if (!in) return Fail(tools::kUsage, p.source.string() + ": cannot read: " + std::strerror(errno));
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
      if (n == 0) break;
      if (!out.Write(buffer.data(), n)) return Fail(tools::kUsage, out.Error());
      progress.Add(n);
    }
    if (std::ferror(in.get())) return Fail(tools::kUsage, p.source.string() + ": cannot read: " + std::strerror(errno));
  } else if (!out.Write(p.bytes)) {
    return Fail(tools::kUsage, out.Error());
  }
  // Writable for the unit (no read-only attribute); programs runnable.
  if (!out.Commit(p.program ? 0755 : 0644)) return Fail(tools::kUsage, out.Error());
  // A file there under another letter case goes: the card holds one of each.
  if (dest.exists && dest.host != target && !fs::equivalent(dest.host, target, ec)) {
    fs::remove(dest.host, ec);
    if (ec) return Fail(tools::kUsage, dest.host.string() + ": cannot remove: " + ec.message());
  }
  size = fs::file_size(target, ec);
  return tools::kOk;
}

// Sizes as people read them ("512 bytes", "1.5 MiB"); --json has the exact bytes.
std::string Bytes(std::uint64_t n) { return tools::HumanSize(n); }

// BTName.txt as the launcher reads it best: UTF-16 LE after a byte-order mark.
std::string NameFile(const std::u16string& name) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : name) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

}  // namespace

std::string LogoProblem(const fs::path& file, bool& refuse) {
  refuse = false;
  std::ifstream in(file, std::ios::binary);
  unsigned char h[54] = {};
  in.read(reinterpret_cast<char*>(h), sizeof h);
  const auto got = static_cast<size_t>(in.gcount());
  const auto le = [&](size_t at, size_t n) {
    std::uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(h[at + i]) << (8 * i);
    return v;
  };
  if (got < 2 || h[0] != 'B' || h[1] != 'M') {
    refuse = true;
    return "not a BMP (it does not begin with \"BM\"): the launcher will show \"UPDATE LOGO FAILED.\"";
  }
  if (got < 30) {
    refuse = true;
    return "a BMP cut short inside its header (" + Bytes(got) + ")";
  }
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  const std::uint64_t pixels = le(10, 4);
  const auto width = static_cast<std::int32_t>(le(18, 4));
  const auto height = static_cast<std::int32_t>(le(22, 4));
  const auto bits = le(28, 2);
  const std::uint64_t compression = got >= 34 ? le(30, 4) : 0;
  if (width <= 0 || height == 0 || bits == 0 || (compression != 0 && compression != 3)) return "";
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  const std::uint64_t need = stride * static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height);
  const std::uint64_t have = size > pixels ? size - pixels : 0;
  if (have >= need) return "";
  return "a BMP cut short: its " + std::to_string(width) + "x" + std::to_string(height < 0 ? -height : height) +
         " pixels need " + Bytes(need) + " from byte " + std::to_string(pixels) + ", the file holds " + Bytes(have) +
         " (" + Bytes(need - have) + " missing): the unit stores the missing pixels black";
}

namespace {

fs::path DefaultUpdater() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "Instar";
}

}  // namespace

int Card(const CardOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.dir / "fs", ec))
    return Fail(tools::kBrokenImage, o.dir.string() + ": not a unit image (no fs/ folder)");

  // Every source first: a refused command writes nothing.
  const fs::path updater = o.updater ? *o.updater : DefaultUpdater();
  if (!o.noUpdater) {
    if (!fs::exists(updater, ec))
      return Fail(tools::kUsage, "the updater program " + updater.string() + " does not exist" +
                                     (o.updater ? "" : " (build the Instar target, or give --updater PROGRAM)"));
    if (int rc = CheckSource("--updater", updater); rc != tools::kOk) return rc;
  }
  const std::pair<const char*, const std::optional<fs::path>*> sources[] = {
      {"--package", &o.package},   {"--logo", &o.logo},          {"--btname-file", &o.btnameFile},
      {"--settings", &o.settings}, {"--install-os", &o.installOs}, {"--checksum", &o.checksum}};
  for (const auto& [option, file] : sources)
    if (*file)
      if (int rc = CheckSource(option, **file); rc != tools::kOk) return rc;
  // A PNG is converted for the unit below; a BMP is looked at as the
  // launcher's converter will look at it.
  std::optional<RgbaImage> picture;
  if (o.logo && LooksLikePng(*o.logo)) {
    RgbaImage read;
    const std::string why = ReadPng(*o.logo, read);
    const std::string problem = "a PNG that cannot be converted: " + why +
                                "; as it is, it is not a BMP, and the launcher would show \"UPDATE LOGO FAILED.\"";
    if (why.empty())
      picture = std::move(read);
    else if (!o.force)
      return Fail(tools::kUsage, "--logo " + o.logo->string() + ": " + problem + " (--force places it as it is)");
    else
      std::cerr << "unitsim card: warning: --logo " << o.logo->string() << ": " << problem << "; placed as it is\n";
  } else if (o.logo) {
    bool refuse = false;
    const std::string problem = LogoProblem(*o.logo, refuse);
    if (refuse && !o.force)
      return Fail(tools::kUsage, "--logo " + o.logo->string() + ": " + problem + " (--force places it all the same)");
    if (!problem.empty()) std::cerr << "unitsim card: warning: --logo " << o.logo->string() << ": " << problem << "\n";
  }
  std::u16string btname;
  if (o.btname) {
    btname = ce::FromUtf8(*o.btname);
    if (ce::ToUtf8(btname) != *o.btname) return Fail(tools::kUsage, "--btname: the text is not UTF-8");
  }

  std::string folder, note;
  ConvertedLogo converted;
  try {
    ce::host::SetUnitRoot(fs::absolute(o.dir));
    // The same checks as a program start, with the file and line at fault,
    // before anything is written.
    const ce::sim::Profile& profile = ce::sim::GetProfile();
    if (picture) {
      const int kind = ClassifyPlatform(profile);
      const LogoTarget target = LogoTargetFor(kind, profile.screenWidth, profile.screenHeight);
      converted = ConvertLogo(*picture, target);
      converted.said += " (platform kind " + std::to_string(kind) + ", screen " +
                        std::to_string(profile.screenWidth) + "x" + std::to_string(profile.screenHeight) +
                        "; the launcher runs " + target.converter + ")";
      if (!target.warning.empty())
        std::cerr << "unitsim card: warning: --logo " << o.logo->string() << ": " << target.warning << "\n";
    }
    ce::host::CheckRegistryFile();
    if (int rc = CardFolder(folder, note); rc != tools::kOk) return rc;
  } catch (const ce::host::ImageError& e) {
    return Fail(tools::kBrokenImage, e.what());
  }
  const std::string card = "\\" + folder;
  const std::string package = card + "\\" + kPackageFolder;
  std::vector<Placement> placements;
  auto add = [&](const std::string& unitPath, const fs::path& source, const std::string& detail) {
    placements.push_back({unitPath, source, "", false, detail});
  };
  if (!o.noUpdater) {
    placements.push_back({package + "\\Instar_noauto.exe", updater, "", true, "the updater, from " + updater.string()});
  }
  if (o.package) add(package + "\\QQ", *o.package, "the install package, from " + o.package->string());
  if (o.autoMarker)
    placements.push_back({package + "\\AutoUpdateAp.ini", "", "", false, "marker: the updater shows no final message box"});
  if (o.logo && picture)
    placements.push_back({package + "\\LOGO.bmp", "", converted.bmp, false,
                          "the boot logo, converted from " + o.logo->string() + ": " + converted.said});
  else if (o.logo)
    add(package + "\\LOGO.bmp", *o.logo, "the boot logo, from " + o.logo->string());
  if (o.btname) {
    std::string detail = "\"" + *o.btname + "\" in UTF-16 LE with byte-order mark";
    if (btname.size() > kNameFieldUnits)
      detail += "; the unit keeps its first " + std::to_string(kNameFieldUnits) + " characters";
    std::string bytes = NameFile(btname);
    if (bytes.size() > kNameFileBytes)
      detail += "; the launcher reads only the first " + std::to_string(kNameFileBytes) + " bytes";
    placements.push_back({package + "\\BTName.txt", "", bytes, false, detail});
  }
  if (o.btnameFile) add(package + "\\BTName.txt", *o.btnameFile, "the Bluetooth name, from " + o.btnameFile->string());
  if (o.settings) {
    add(package + "\\systemsettings_bak.ini", *o.settings,
        "settings: receives the Bluetooth name, backed up to \\DATA\\BAK; from " + o.settings->string());
    add(card + "\\SystemSettings_Bak.ini", *o.settings,
        "settings: the updater copies it to \\DATA\\F_INI; from " + o.settings->string());
  }
  if (o.checksum)
    add(package + "\\checksum.txt", *o.checksum,
        "copied to \\FlashDisk\\FBoot\\Checksum.txt; from " + o.checksum->string());
  if (o.installOs)
    add(card + "\\Install-OS.ini", *o.installOs, "copied over " + card + "\\Install.ini; from " + o.installOs->string());

  bool madeCard = false, madePackage = false;
  if (int rc = EnsureFolder(card, madeCard); rc != tools::kOk) return rc;
  if (int rc = EnsureFolder(package, madePackage); rc != tools::kOk) return rc;

  std::cout << "card of " << o.dir.string() << ": " << card << " (" << (o.dir / "fs" / folder).string() << ")"
            << (madeCard ? ", the card put in (its folder was made)" : "") << "\n";
  // Large packages take a while to copy: a bar on a terminal, cleared
  // before each line printed.
  std::uint64_t toCopy = 0;
  for (const Placement& p : placements)
    if (!p.source.empty()) toCopy += fs::file_size(p.source, ec);
  tools::Progress progress("unitsim card", ec ? 0 : toCopy);
  for (const Placement& p : placements) {
    std::uint64_t size = 0;
    if (int rc = Place(p, size, progress); rc != tools::kOk) return rc;
    std::cout << "  placed  " << p.unitPath << "  " << Bytes(size) << ": " << p.detail << "\n";
  }
  progress.Done();
  if (o.noAuto) {
    ce::host::HostEntry marker;
    if (int rc = Resolve(package + "\\AutoUpdateAp.ini", marker); rc != tools::kOk) return rc;
    if (marker.exists && !marker.folder) {
      fs::remove(marker.host, ec);
      if (ec) return Fail(tools::kUsage, marker.host.string() + ": cannot remove: " + ec.message());
      std::cout << "  removed " << package << "\\AutoUpdateAp.ini: the updater shows its final message box\n";
    }
  }

  // What else the card holds, so that a file left from before is no surprise.
  auto placed = [&](const fs::path& host) {
    for (const Placement& p : placements) {
      ce::host::HostEntry q;
      if (ce::host::LookUpUnitPath(ce::FromUtf8(p.unitPath).c_str(), q) == ce::ERROR_SUCCESS && q.host == host)
        return true;
    }
    return false;
  };
  for (const std::string& folderPath : {card, package}) {
    ce::host::HostEntry f;
    if (Resolve(folderPath, f) != tools::kOk || !f.folder) continue;
    std::vector<fs::directory_entry> entries(fs::directory_iterator(f.host, ec), fs::directory_iterator());
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& e : entries) {
      if (!e.is_regular_file(ec) || placed(e.path())) continue;
      std::cout << "  kept    " << folderPath << "\\" << e.path().filename().string() << "  "
                << Bytes(e.file_size(ec)) << ": already on the card\n";
    }
  }
  if (!note.empty()) std::cout << "note: " << note << "\n";
  // A name without the settings file it is written into is read and
  // dropped by the launcher without a word: say so here.
  if (o.btname || o.btnameFile) {
    ce::host::HostEntry settings;
    if (Resolve(package + "\\systemsettings_bak.ini", settings) == tools::kOk &&
        (!settings.exists || settings.folder))
      std::cerr << "unitsim card: warning: no " << package
                << "\\systemsettings_bak.ini on the card: the launcher reads the Bluetooth name but has no file to "
                   "write it into (give --settings FILE)\n";
  }
  return tools::kOk;
}

// ---- the card's options -------------------------------------------------------------

struct CardOptionSet::Given {
  CardOptions card;
  std::string package, updater, logo, btname, btnameFile, settings, installOs, checksum;
  CLI::Option *packageOpt = nullptr, *updaterOpt = nullptr, *logoOpt = nullptr, *btnameOpt = nullptr,
              *btnameFileOpt = nullptr, *settingsOpt = nullptr, *installOsOpt = nullptr, *checksumOpt = nullptr;
  std::vector<CLI::Option*> all;  // in the order added
};

CardOptionSet::CardOptionSet(CLI::App* cmd, const std::string& group) : g_(std::make_shared<Given>()) {
  Given& g = *g_;
  CardOptions& card = g.card;
  auto add = [&](CLI::Option* o) {
    if (!group.empty()) o->group(group);
    g.all.push_back(o);
    return o;
  };
  g.packageOpt = add(cmd->add_option("--package", g.package, "Install package")->type_name("QQ"));
  g.updaterOpt = add(cmd->add_option("--updater", g.updater, "Updater program (default: Instar beside unitsim)")
                         ->type_name("PROGRAM"));
  CLI::Option* noUpdaterOpt = add(cmd->add_flag("--no-updater", card.noUpdater, "Leave the updater out"));
  g.logoOpt = add(cmd->add_option("--logo", g.logo, "Boot logo: a BMP, or a PNG to convert")->type_name("BMP|PNG"));
  add(cmd->add_flag("--force", card.force,
                    "Place a --logo that is neither a BMP nor a PNG that converts, as it is (for tests of the "
                    "unit's refusal)"));
  g.btnameOpt = add(cmd->add_option("--btname", g.btname, "Bluetooth name (UTF-8 text)")->type_name("TEXT"));
  g.btnameFileOpt =
      add(cmd->add_option("--btname-file", g.btnameFile, "BTName.txt to copy as it is")->type_name("F"));
  g.settingsOpt =
      add(cmd->add_option("--settings", g.settings, "Settings file (placed twice, see below)")->type_name("FILE"));
  g.installOsOpt = add(cmd->add_option("--install-os", g.installOs, "Install-OS.ini")->type_name("FILE"));
  g.checksumOpt = add(cmd->add_option("--checksum", g.checksum, "checksum.txt")->type_name("FILE"));
  CLI::Option* autoOpt = add(cmd->add_flag("--auto", card.autoMarker, "Put AutoUpdateAp.ini beside the updater"));
  CLI::Option* noAutoOpt =
      add(cmd->add_flag("--no-auto", card.noAuto, "Remove AutoUpdateAp.ini from beside the updater"));
  g.btnameOpt->excludes(g.btnameFileOpt);
  g.updaterOpt->excludes(noUpdaterOpt);
  autoOpt->excludes(noAutoOpt);
}

void CardOptionSet::Fill(CardOptions& out) const {
  Given& g = *g_;
  const std::pair<CLI::Option*, std::pair<const std::string*, std::optional<fs::path>*>> paths[] = {
      {g.packageOpt, {&g.package, &g.card.package}},
      {g.updaterOpt, {&g.updater, &g.card.updater}},
      {g.logoOpt, {&g.logo, &g.card.logo}},
      {g.btnameFileOpt, {&g.btnameFile, &g.card.btnameFile}},
      {g.settingsOpt, {&g.settings, &g.card.settings}},
      {g.installOsOpt, {&g.installOs, &g.card.installOs}},
      {g.checksumOpt, {&g.checksum, &g.card.checksum}}};
  for (const auto& [option, value] : paths)
    if (*option) *value.second = *value.first;
  if (*g.btnameOpt) g.card.btname = g.btname;
  const fs::path dir = out.dir;
  out = g.card;
  out.dir = dir;
}

bool CardOptionSet::AnyGiven() const {
  for (const CLI::Option* o : g_->all)
    if (o->count() > 0) return true;
  return false;
}

std::vector<std::string> CardOptionSet::Arguments() const {
  std::vector<std::string> args;
  for (const CLI::Option* o : g_->all) {
    if (o->count() == 0) continue;
    if (o->get_expected_max() == 0) {  // a flag
      args.push_back(o->get_name());
      continue;
    }
    for (const std::string& value : o->results()) {
      args.push_back(o->get_name());
      args.push_back(value);
    }
  }
  return args;
}

const std::vector<CLI::Option*>& CardOptionSet::Options() const { return g_->all; }

tools::Command AddCardCommand(CLI::App& app) {
  struct Given {
    std::string dir;
    std::unique_ptr<CardOptionSet> options;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* cardCmd = app.add_subcommand("card", "Lay out the storage card of an image");
  cardCmd->footer(
      "The card is the folder of fs/ that registry.reg names (\"Storage Card\" when it names\n"
      "none); it is made when missing (a card put in). Files go to <card>\\QZGPSINSTALL:\n"
      "  Instar_noauto.exe  the updater: Instar beside this unitsim, or --updater\n"
      "  QQ                 --package\n"
      "  LOGO.bmp           --logo: a BMP as it is, or a PNG converted for the unit:\n"
      "                     the screen's size (kind 5: 800x480), 24-bit for platform\n"
      "                     kinds 0 and 4, 16-bit RGB565 for 1, 2 and 5; scaled to fit\n"
      "                     keeping its proportions and centred on black (a PNG of\n"
      "                     that size is taken pixel for pixel); transparent pixels\n"
      "                     over black\n"
      "  BTName.txt         --btname (written as UTF-16 LE with byte-order mark) or\n"
      "                     --btname-file (copied as it is)\n"
      "  systemsettings_bak.ini  --settings: the launcher writes the Bluetooth name into\n"
      "                     it and backs it up to \\DATA\\BAK\n"
      "  checksum.txt       --checksum\n"
      "  AutoUpdateAp.ini   --auto: the updater then shows no final message box\n"
      "and to the card's top level:\n"
      "  SystemSettings_Bak.ini  --settings too: the updater copies it to \\DATA\\F_INI\n"
      "  Install-OS.ini     --install-os\n"
      "Files are copied whole and left writable; the updater keeps its execute bit.\n"
      "Files already on the card stay unless replaced; --no-auto removes the marker.");
  cardCmd->add_option("DIR", g->dir, "Folder of the image")->required()->type_name("DIR");
  g->options = std::make_unique<CardOptionSet>(cardCmd, "");
  return {cardCmd, [g] {
            CardOptions card;
            card.dir = g->dir;
            g->options->Fill(card);
            return Card(card);
          }};
}

}  // namespace unitsim
