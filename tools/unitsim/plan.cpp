// plan.cpp - unitsim plan: what the next boot will do to a unit image.
//
// Sections: the card, the boot logo, the Bluetooth name, the manifest
// against the unit's file system, the finish, text, JSON, the command.
//
// Everything is worked out with the unit's own code where it can run
// without touching the image: the platform library classifies the
// platform and ResetLogo converts and stores the logo, both on a scratch
// copy of the unit's hardware; the package is read by the package tool's
// reader, which walks the manifest with the updater's calls. The launcher's
// Bluetooth name step writes the card's file as it reads the name, so it
// cannot be called here: the same steps are taken with the same calls of
// the platform layer (mbstowcs, the 16-unit field).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli.h"
#include "ce/files.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "check.h"
#include "commands.h"
#include "host/image.h"
#include "host/paths.h"
#include "host/registry_store.h"
#include "logo_update.h"
#include "markup/scramble.h"
#include "oslib.h"
#include "reader.h"
#include "sim/profile.h"
#include "snapshot.h"
#include "stored_logo.h"
#include "unit_rules.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace unitsim {

namespace {

constexpr const char* kCmd = "unitsim plan: ";
constexpr size_t kNameFileBytes = 260;   // what the launcher reads of BTName.txt
constexpr size_t kNameFieldUnits = 16;   // the name field: 32 bytes
constexpr int kNameFieldOffset = 236;
constexpr size_t kCopyBuffer = 1 << 20;  // payload bytes pass through this for the checksums

// Sizes as people read them ("512 bytes", "1.5 MiB"); --json has the exact bytes.
std::string Bytes(std::uint64_t n) { return tools::HumanSize(n); }

std::string Hex(const std::string& bytes) {
  std::string out;
  char h[4];
  for (unsigned char c : bytes) {
    std::snprintf(h, sizeof h, "%02x", c);
    out += (out.empty() ? "" : " ") + std::string(h);
  }
  return out;
}

}  // namespace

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

namespace {

// An entry of the unit's file system as it is now.
struct Here {
  bool exists = false;
  bool folder = false;
  bool readOnly = false;
  std::uint64_t size = 0;
  fs::path host;
};

Here Look(const std::u16string& unitPath) {
  Here h;
  ce::host::UnitPath p;
  if (ce::host::ResolveUnitPath(unitPath.c_str(), p) != ce::ERROR_SUCCESS) return h;
  h.host = p.host;
  h.exists = p.exists;
  h.folder = p.IsFolder();
  if (h.exists && !h.folder) h.size = static_cast<std::uint64_t>(p.st.st_size);
  if (h.exists) {
    ce::DWORD a = ce::GetFileAttributesW(unitPath.c_str());
    h.readOnly = a != ce::INVALID_FILE_ATTRIBUTES && (a & ce::FILE_ATTRIBUTE_READONLY);
  }
  return h;
}

std::u16string U16(const std::string& s) { return ce::FromUtf8(s); }

std::string ReadHead(const fs::path& file, size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// ---- the boot logo ---------------------------------------------------------------------------

struct LogoPlan {
  bool present = false;         // LOGO.bmp on the card
  std::string cardPath;         // its unit path
  int kind = 255;               // platform kind the platform library finds
  std::string route;            // "file", "raw" or "none"
  std::string converter;        // what converts it and its size rule
  int bmpWidth = 0, bmpHeight = 0, bmpBits = 0;  // from its header (0 when not a BMP)
  int result = 0;               // ResetLogo's result on the scratch unit
  bool refused = false;         // the launcher will show "UPDATE LOGO FAILED."
  std::string storedIn;         // hw/ file that receives it ("" when nothing is stored)
  std::uint64_t storedBytes = 0;
  std::string what;             // one sentence for a person
  std::string converterOutput;  // what the converter printed
};

std::string ResultMeaning(int rc, int kind) {
  switch (rc) {
    case 1: return kind == 255 || kind == 3 || kind > 5 ? "this platform kind has no logo route" : "the BMP cannot be opened";
    case 2: return "not a BMP (no \"BM\" signature)";
    case 3: return kind == 0 || kind == 4 ? "the BMP is not exactly the screen's size" : "the BMP is larger than the screen";
    case 4: return "the checksummed block failed its verification";
    case 5: return "the converted picture cannot be stored";
    case 9: return "the converter cannot write its output";
    case 11: return "bit depth not 1, 4, 8, 16, 24 or 32";
    case 12: return "no memory for the picture";
  }
  return "result " + std::to_string(rc);
}

// Copies what ResetLogo needs into a scratch image: the profile, the
// registry, the hardware's storage, the BMP and the flash folder it works in.
std::string MakeScratch(const fs::path& image, const fs::path& scratch, const fs::path& bmp, const std::string& card,
                        std::string& ansiPath) {
  std::error_code ec;
  fs::create_directories(scratch / "fs" / "Data", ec);
  fs::create_directories(scratch / "fs" / card / "QZGPSINSTALL", ec);
  fs::create_directories(scratch / "run", ec);
  fs::create_directories(scratch / "hw", ec);
  if (ec) return scratch.string() + ": cannot create: " + ec.message();
  for (const char* f : {"unit.ini", "registry.reg"})
    if (fs::exists(image / f, ec)) fs::copy_file(image / f, scratch / f, ec);
  if (fs::is_directory(image / "hw", ec))
    for (const fs::directory_entry& e : fs::directory_iterator(image / "hw", ec))
      if (e.is_regular_file(ec)) fs::copy_file(e.path(), scratch / "hw" / e.path().filename(), ec);
  fs::copy_file(bmp, scratch / "fs" / card / "QZGPSINSTALL" / "LOGO.bmp", ec);
  if (ec) return "cannot copy " + bmp.string() + ": " + ec.message();
  // The launcher hands ResetLogo the path in the ANSI code page.
  const std::u16string wide = U16("\\" + card + "\\QZGPSINSTALL\\LOGO.bmp");
  char ansi[256] = {};
  ce::WideCharToMultiByte(ce::CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), ansi, sizeof ansi - 1, nullptr,
                          nullptr);
  ansiPath = ansi;
  return "";
}

std::string PlanLogo(const fs::path& image, const std::string& card, const ce::sim::Profile& profile, LogoPlan& out) {
  out.cardPath = "\\" + card + "\\QZGPSINSTALL\\LOGO.bmp";
  const Here bmp = Look(U16(out.cardPath));
  out.present = bmp.exists && !bmp.folder;
  const std::string screen = std::to_string(profile.screenWidth) + "x" + std::to_string(profile.screenHeight);

  // The platform kind and the whole logo update, on a scratch unit.
  char tmpl[] = "/tmp/unitsim-plan-XXXXXX";
  if (!mkdtemp(tmpl)) return std::string("cannot make a scratch folder in /tmp: ") + std::strerror(errno);
  const fs::path scratch = tmpl;
  std::string error, ansiPath;
  if (out.present) {
    const std::string head = ReadHead(bmp.host, 30);
    auto le = [&](size_t at, size_t n) {
      std::uint32_t v = 0;
      for (size_t i = 0; i < n && at + i < head.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + i])) << (8 * i);
      return v;
    };
    if (head.size() >= 30 && head[0] == 'B' && head[1] == 'M') {
      out.bmpWidth = static_cast<std::int32_t>(le(18, 4));
      out.bmpHeight = std::abs(static_cast<std::int32_t>(le(22, 4)));
      out.bmpBits = static_cast<int>(le(28, 2));
    }
    error = MakeScratch(image, scratch, bmp.host, card, ansiPath);
  } else {
    std::error_code ec;
    fs::create_directories(scratch / "fs", ec);
    fs::create_directories(scratch / "run", ec);
    for (const char* f : {"unit.ini", "registry.reg"})
      if (fs::exists(image / f, ec)) fs::copy_file(image / f, scratch / f, ec);
  }
  if (error.empty()) {
    ce::host::SetUnitRoot(scratch);
    OSLib_ResetState();
    OSLib_GetPlatform();  // as the launcher's dialog does, then OSLib_Init
    OSLib_Init();
    out.kind = gPlatformKind;
    if (out.present) {
      // BmpToRaw32 prints to standard output: keep it out of the plan's.
      std::fflush(stdout);
      const fs::path captured = scratch / "run" / "converter.txt";
      int saved = dup(1);
      int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1);
      out.result = ResetLogo(ansiPath.c_str(), 5);
      std::fflush(stdout);
      if (saved >= 0) {
        dup2(saved, 1);
        ::close(saved);
      }
      if (fd >= 0) ::close(fd);
      out.converterOutput = ReadHead(captured, 4096);
      const std::string file = LogoFileOf(out.kind);
      std::error_code ec;
      if (!file.empty() && out.result == 0) {
        // What the storage holds now differs from the image's: it was stored.
        const fs::path after = scratch / file, before = image / file;
        const bool changed = !fs::exists(before, ec) || ReadHead(after, 1 << 23) != ReadHead(before, 1 << 23);
        if (changed) {
          out.storedIn = file;
          out.storedBytes = fs::file_size(after, ec);
        }
      }
    }
    OSLib_ResetState();
  }
  ce::host::SetUnitRoot(image);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!error.empty()) return error;

  const int k = out.kind;
  if (k == 0 || k == 4) {
    out.route = "file";
    out.converter = "BmpToRaw32 to 0x00RRGGBB pixels; the BMP must be exactly " + screen;
  } else if (k == 1 || k == 2 || k == 5) {
    out.route = "raw";
    out.converter = "BmpToRaw at 16 bits to RGB565 pixels; the BMP may be at most " + screen +
                    (k == 5 ? " (resource 17 takes exactly 800x480)" : "");
  } else {
    out.route = "none";
    out.converter = "none: platform kind " + std::to_string(k) + " has no logo route";
  }
  if (!out.present) {
    out.what = "no " + out.cardPath + ": the logo stays as it is";
    return "";
  }
  out.refused = out.result != 0;
  if (out.refused) {
    out.what = "refused (" + ResultMeaning(out.result, k) + ", result " + std::to_string(out.result) +
               "): the launcher shows \"UPDATE LOGO FAILED.\"";
  } else if (k == 2) {
    out.what = "converted; platform kind 2 stores it nowhere";
  } else if (!out.storedIn.empty()) {
    out.what = "stored in " + out.storedIn + " (" + Bytes(out.storedBytes) + ")";
  } else {
    out.what = "stored; the logo storage holds the same picture already";
    out.storedIn = LogoFileOf(k);
  }
  bool notBmp = false;
  if (const std::string problem = LogoProblem(bmp.host, notBmp); !out.refused && !problem.empty())
    out.what += "; but it is " + problem;
  return "";
}

// ---- the Bluetooth name --------------------------------------------------------------------------

struct NamePlan {
  bool present = false;          // BTName.txt on the card
  std::string encoding;          // "UNICODE" or "ANSI", as the launcher logs it
  std::string name;              // UTF-8
  std::string field;             // the 32 bytes written
  bool settingsPresent = false;  // systemsettings_bak.ini on the card
  std::uint64_t settingsSize = 0;
  std::string settingsPath;      // its unit path
  std::string what;
};

void PlanName(const std::string& card, NamePlan& out) {
  const std::string pkg = "\\" + card + "\\QZGPSINSTALL\\";
  const Here nameFile = Look(U16(pkg + "BTName.txt"));
  out.settingsPath = pkg + "systemsettings_bak.ini";
  const Here settings = Look(U16(out.settingsPath));
  out.settingsPresent = settings.exists && !settings.folder;
  out.settingsSize = settings.size;
  out.present = nameFile.exists && !nameFile.folder;
  if (!out.present) {
    out.what = "no BTName.txt on the card: the settings file is not touched";
    return;
  }
  // The launcher's steps: 260 bytes at most into a zeroed buffer; FF FE
  // first means UTF-16, anything else is ANSI text up to its first zero.
  const std::string raw = ReadHead(nameFile.host, kNameFileBytes);
  ce::WCHAR units[kNameFileBytes / 2 + 1] = {};
  std::memcpy(units, raw.data(), raw.size());
  std::u16string name(units);
  if (!name.empty() && name[0] == 0xFEFF) {
    out.encoding = "UNICODE";
    name.erase(0, 1);
  } else {
    out.encoding = "ANSI";
    char bytes[kNameFileBytes + 1] = {};
    std::memcpy(bytes, raw.data(), raw.size());
    ce::WCHAR converted[kNameFileBytes + 1] = {};
    ce::mbstowcs(converted, bytes, kNameFileBytes);
    name = converted;
  }
  out.name = ce::ToUtf8(name);
  std::u16string field = name.substr(0, kNameFieldUnits);
  field.resize(kNameFieldUnits, u'\0');
  for (char16_t u : field) {
    out.field += static_cast<char>(u & 0xFF);
    out.field += static_cast<char>(u >> 8);
  }
  if (!out.settingsPresent) {
    out.what = "no systemsettings_bak.ini on the card: the name is read but not written";
    return;
  }
  out.what = "written at offset 236 of " + out.settingsPath;
  if (settings.readOnly) out.what = out.settingsPath + " is read-only: the launcher cannot open it, the name is not written";
  else if (out.settingsSize < kNameFieldOffset + 2 * kNameFieldUnits)
    out.what += " (the file, " + Bytes(out.settingsSize) + ", grows to 268 bytes)";
}

// ---- the manifest against the unit's file system ----------------------------------------------

// The unit's file system as the entries before the current one leave it:
// the image as it is, under what the plan has changed so far.
class Overlay {
 public:
  struct Node {
    bool exists = false;
    bool folder = false;
    std::uint64_t size = 0;
  };

  Node Get(const std::u16string& path) const {
    const std::string key = FoldedPath(ce::ToUtf8(path));
    if (auto it = nodes_.find(key); it != nodes_.end()) return it->second;
    for (const std::string& gone : goneFolders_)
      if (key.starts_with(gone)) return {};
    const Here h = Look(path);
    return {h.exists, h.folder, h.size};
  }
  void Set(const std::u16string& path, Node n) { nodes_[FoldedPath(ce::ToUtf8(path))] = n; }

  // Removes a folder and all it holds; returns the files and bytes it held.
  void RemoveTree(const std::u16string& path, int& files, int& folders, std::uint64_t& bytes) {
    const std::string key = FoldedPath(ce::ToUtf8(path));
    const std::string prefix = key + "\\";
    files = folders = 0;
    bytes = 0;
    std::map<std::string, Node> seen;  // everything under it, the plan's state winning
    bool goneBefore = false;
    for (const std::string& g : goneFolders_)
      if (prefix.starts_with(g)) goneBefore = true;
    const Here h = Look(path);
    if (h.folder && !goneBefore && !nodes_.count(key)) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(h.host, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        std::string rel = it->path().lexically_relative(h.host).generic_string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        const std::string sub = FoldedPath(prefix + rel);
        bool inGone = false;
        for (const std::string& g : goneFolders_)
          if (sub.starts_with(g)) inGone = true;
        if (inGone) continue;
        seen[sub] = {true, it->is_directory(ec), it->is_directory(ec) ? 0 : it->file_size(ec)};
      }
    }
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);)
      seen[it->first] = it->second, it = nodes_.erase(it);
    for (const auto& [p, n] : seen) {
      if (!n.exists) continue;
      if (n.folder) ++folders;
      else ++files, bytes += n.size;
    }
    goneFolders_.push_back(prefix);
    nodes_[key] = {};
  }

  // Folders EnsureFolders makes along `path`: every component but the last
  // (`withLast`: the last too) that is missing.
  std::vector<std::u16string> MakeFolders(const std::u16string& path, bool withLast) {
    std::vector<std::u16string> made;
    size_t at = 1;
    for (;;) {
      size_t slash = path.find(u'\\', at);
      if (slash == std::u16string::npos && !withLast) break;
      std::u16string prefix = path.substr(0, slash);
      if (prefix.size() > 1 && prefix.back() != u'\\') {
        Node n = Get(prefix);
        if (!n.exists) {
          Set(prefix, {true, true, 0});
          made.push_back(prefix);
        }
      }
      if (slash == std::u16string::npos) break;
      at = slash + 1;
    }
    return made;
  }

 private:
  std::map<std::string, Node> nodes_;     // folded path -> state the plan gave it
  std::vector<std::string> goneFolders_;  // folded "\path\" of folders removed
};

struct EntryPlan {
  const qzpkg::Entry* entry = nullptr;
  std::string action;      // "write new", "replace", "delete file", "delete folder", "make folder", ...
  std::string path;        // unit path it works on
  std::string effect;      // one sentence
  std::uint64_t written = 0;     // bytes written
  std::uint64_t replacedSize = 0;
  std::uint64_t freed = 0;       // bytes of files deleted or replaced
  int filesDeleted = 0;
  int foldersDeleted = 0;
  std::vector<std::string> foldersMade;
  bool fails = false;      // the unit reports a failure for it, or does not carry it out
  std::string failure;     // which
  std::vector<std::string> boxes;  // message boxes the unit shows for it, in order
  bool counted = true;     // adds a progress step
};

struct PackagePlan {
  bool updaterPresent = false;
  bool present = false;
  std::string path;               // unit path of QQ
  std::string refusal;            // the unit's message when it refuses the package
  std::int32_t total = 0;         // progress total
  int steps = 0;                  // progress steps the entries add
  std::vector<EntryPlan> entries;
  std::uint64_t written = 0, freed = 0;
  bool haveSpace = false;
  std::uint64_t freeNow = 0;
  std::string readError;
  std::shared_ptr<qzpkg::LoadedPackage> loaded;  // the package read
  std::shared_ptr<qzpkg::Plan> walk;             // its walk; the entries point into it
};

std::string Utf8(const std::u16string& s) { return ce::ToUtf8(s); }

void PlanEntry(const qzpkg::Entry& e, Overlay& fsNow, EntryPlan& p) {
  using qzpkg::EntryKind;
  p.entry = &e;
  p.path = Utf8(e.unitPath);
  auto made = [&](const std::vector<std::u16string>& folders) {
    for (const std::u16string& f : folders) p.foldersMade.push_back(Utf8(f));
  };
  switch (e.kind) {
    case EntryKind::PassedOver:
      p.action = "passed over";
      p.counted = false;
      p.effect = "passed over: CLASS \"" + Utf8(e.className) + "\" is not \"FILE\"";
      return;
    case EntryKind::DeleteFile: {
      Overlay::Node n = fsNow.Get(e.unitPath);
      p.action = "delete file";
      if (n.exists && !n.folder) {
        p.effect = "deleted (" + Bytes(n.size) + ")";
        p.freed = n.size;
        p.filesDeleted = 1;
        fsNow.Set(e.unitPath, {});
      } else {
        p.effect = n.folder ? "is a folder: nothing happens" : "not there: nothing happens";
      }
      return;
    }
    case EntryKind::DeleteFolder: {
      Overlay::Node n = fsNow.Get(e.unitPath);
      p.action = "delete folder";
      if (!n.exists || !n.folder) {
        p.effect = "not there: nothing happens";
        return;
      }
      std::uint64_t bytes = 0;
      fsNow.RemoveTree(e.unitPath, p.filesDeleted, p.foldersDeleted, bytes);
      p.freed = bytes;
      p.effect = "folder deleted with " + std::to_string(p.filesDeleted) + (p.filesDeleted == 1 ? " file" : " files") +
                 " (" + Bytes(bytes) + ")" +
                 (p.foldersDeleted ? " in " + std::to_string(p.foldersDeleted) +
                                         (p.foldersDeleted == 1 ? " folder" : " folders") + " below it"
                                   : "");
      return;
    }
    case EntryKind::CreateFolder: {
      p.action = "make folder";
      Overlay::Node n = fsNow.Get(e.unitPath);
      made(fsNow.MakeFolders(e.unitPath, true));
      p.effect = n.exists && n.folder ? "already there" : n.exists ? "a file is in the way: not made" : "made";
      if (p.foldersMade.size() > 1) p.effect += " (with " + std::to_string(p.foldersMade.size() - 1) + " above it)";
      return;
    }
    case EntryKind::InstallFile: break;
  }
  made(fsNow.MakeFolders(e.folderPath, false));
  if (e.special == qzpkg::Special::NeverInstalled) {
    p.action = "never installed";
    p.effect = "never installed by the unit; only its folders are made";
    return;
  }
  const std::uint64_t len = e.len > 0 ? static_cast<std::uint64_t>(e.len) : 0;
  std::string moved;
  if (e.special == qzpkg::Special::MovedAside) {
    const std::u16string aside = u"\\flashdisk\\fboot\\fstd.123";
    Overlay::Node old = fsNow.Get(e.unitPath), older = fsNow.Get(aside);
    if (older.exists && !older.folder) p.freed += older.size;
    if (old.exists && !old.folder) {
      // The file in place is moved, not lost: the new one takes its name.
      p.action = "replace";
      p.replacedSize = old.size;
      p.written = len;
      p.effect = "replaces the file of " + Bytes(old.size) + " with " + Bytes(len) + "; the old one is moved to fstd.123" +
                 (older.exists ? " (replacing one of " + Bytes(older.size) + ")" : "");
      fsNow.Set(aside, old);
      fsNow.Set(e.unitPath, {true, false, len});
      return;
    } else {
      moved = "; no fstd.dll in place to move aside" + std::string(older.exists ? " (fstd.123 is deleted)" : "");
      if (older.exists) fsNow.Set(aside, {});
    }
  }
  Overlay::Node n = fsNow.Get(e.unitPath);
  p.written = len;
  if (n.exists && !n.folder) {
    p.action = "replace";
    p.replacedSize = n.size;
    p.freed += n.size;
    p.effect = "replaces the file of " + Bytes(n.size) + " with " + Bytes(len);
  } else if (n.folder) {
    p.action = "replace";
    p.effect = "a folder is in the way: the copy fails";
    p.written = 0;
  } else {
    p.action = "write new";
    p.effect = "new file, " + Bytes(len);
  }
  p.effect += moved;
  if (n.folder) return;
  fsNow.Set(e.unitPath, {true, false, len});
}

constexpr const char* kLongPathBox = "456094375230SXF";
constexpr const char* kNotOpen = "123: file not open !error: sdrwerwef7870 ";

// An entry whose path the unit cannot work on: what it still does (the
// folders EnsureFolders makes on the way, up to the unit's path limit) and
// the message it shows.
void PlanNotCarriedOut(const qzpkg::Entry& e, const UnitPathVerdict& unit, Overlay& fsNow, EntryPlan& p) {
  using qzpkg::EntryKind;
  p.entry = &e;
  p.path = Utf8(e.unitPath);
  p.action = e.kind == EntryKind::InstallFile ? "not installed" : std::string("not carried out (") + qzpkg::KindText(e.kind) + ")";
  p.fails = true;
  p.failure = UnitPathText(e, unit);
  p.effect = std::string("the unit cannot carry this out: ") + UnitPathFaultText(unit.fault);
  if (e.kind == EntryKind::InstallFile || e.kind == EntryKind::CreateFolder) {
    if (unit.fault == kUnitPathTooLong) {
      // Folders are made one by one; those within the limit still are
      // ("\a\b\" with its backslash must stay below 260 units).
      const std::u16string& path = e.kind == EntryKind::InstallFile ? e.folderPath : e.unitPath;
      const size_t cut = path.rfind(u'\\', static_cast<size_t>(kUnitMaxPath - 2));
      if (cut != std::u16string::npos && cut > 0)
        for (const std::u16string& f : fsNow.MakeFolders(path.substr(0, cut + 1) + u"x", false))
          p.foldersMade.push_back(Utf8(f));
    }
  }
  if (unit.failureBox) p.boxes.push_back(p.path + kNotOpen);
}

std::string PlanPackage(const std::string& card, PackagePlan& out) {
  const std::string pkg = "\\" + card + "\\QZGPSINSTALL\\";
  const Here updater = Look(U16(pkg + "Instar_noauto.exe"));
  out.updaterPresent = updater.exists && !updater.folder;
  out.path = pkg + "QQ";
  const Here qq = Look(U16(out.path));
  out.present = qq.exists && !qq.folder;
  std::uint64_t total = 0, freeBytes = 0;
  out.haveSpace = ce::GetDiskFreeSpaceExW(u"\\", &freeBytes, &total, nullptr);
  out.freeNow = freeBytes;
  if (!out.updaterPresent || !out.present) return "";

  std::string error;
  auto bytes = qzpkg::FileBytes::Open(qq.host, error);
  if (!bytes) {
    out.readError = error;
    return "";
  }
  out.loaded = qzpkg::LoadPackage(*bytes, kPackageScramble);
  const qzpkg::LoadedPackage* loaded = out.loaded.get();
  if (loaded->ioError) {
    out.readError = loaded->ioMessage;
    return "";
  }
  if (loaded->refusal != qzpkg::Refusal::None) {
    out.refusal = loaded->unitMessage;
    return "";
  }
  out.walk = std::make_shared<qzpkg::Plan>(qzpkg::WalkManifest(loaded->doc));
  const qzpkg::Plan& plan = *out.walk;
  out.total = plan.total;
  std::vector<unsigned char> buffer(kCopyBuffer);
  const qzpkg::CheckResult check = qzpkg::CheckPackage(*bytes, *loaded, &plan, false, buffer);
  Overlay fsNow;
  for (const qzpkg::Entry* e : qzpkg::EntriesOf(plan)) {
    EntryPlan p;
    // The unit's own limits on the path decide first: an entry it cannot
    // carry out changes nothing but the folders it still makes.
    const UnitPathVerdict unit = e->kind == qzpkg::EntryKind::PassedOver ? UnitPathVerdict{kUnitPathOk, 0, -1, 0, 1, 0}
                                                                          : qzpkg::UnitVerdict(*e);
    if (unit.longPathBox) p.boxes.push_back(kLongPathBox);
    if (!unit.carriedOut && e->special != qzpkg::Special::NeverInstalled) {
      PlanNotCarriedOut(*e, unit, fsNow, p);
    } else {
      PlanEntry(*e, fsNow, p);
      if (unit.longPathBox) p.effect += "; first the unit shows \"" + std::string(kLongPathBox) + "\"";
    }
    // A payload with the wrong sum fails on the unit; one that is not whole
    // in the package (cut short on its way to the card, or beyond the
    // positions the unit computes) is a failed read: the package message,
    // and the old file stays.
    for (const qzpkg::Problem& problem : check.problems) {
      if (problem.entry != e->number || p.action == "never installed" || !unit.carriedOut || p.fails) continue;
      if (problem.code == "checksum") {
        p.fails = true;
        p.failure = problem.text;
        p.boxes.push_back(Utf8(e->unitPath) + " ---CHECKSUM ERROR:54096::...");
      } else if (problem.code == "past-end" || problem.code == "range") {
        p.fails = true;
        p.failure = problem.text;
        p.effect = "not installed: its payload cannot be read; the file on the unit stays as it is";
        p.boxes.push_back(kNotOpen);
      }
    }
    if (e->kind == qzpkg::EntryKind::InstallFile && e->len < 0 && unit.carriedOut &&
        e->special != qzpkg::Special::NeverInstalled) {
      p.fails = true;
      p.failure = "LEN " + std::to_string(e->len) + " is negative: the unit cannot have a buffer for it";
      p.boxes.push_back("Copy file alloc memory failed!");
    }
    if ((p.action == "delete file" && p.effect.starts_with("is a folder")) ||
        (p.action == "make folder" && p.effect.starts_with("a file is in the way"))) {
      p.fails = true;
      p.failure = p.effect;
    }
    if (p.action == "replace" && p.effect == "a folder is in the way: the copy fails") {
      p.fails = true;
      p.failure = "a folder of that name is in the way";
      p.boxes.push_back(Utf8(e->unitPath) + kNotOpen);
    }
    if (p.counted) ++out.steps;
    out.written += p.written;
    out.freed += p.freed;
    out.entries.push_back(std::move(p));
  }
  return "";
}

// ---- the finish ------------------------------------------------------------------------------------

struct FinishPlan {
  std::vector<std::string> steps;   // in order, one sentence each
  bool hangs = false;               // Startup.ini cannot be created: the updater stays
  bool shellStays = false;          // the shell's window does not close
};

void PlanFinish(const std::string& card, const ce::sim::Profile& profile, const PackagePlan& pkg, bool manifestRuns,
                FinishPlan& out) {
  const std::string cardRoot = "\\" + card;
  if (profile.shellPresent && !profile.shellClosesOnRequest) {
    out.shellStays = true;
    out.steps.push_back("the shell's window stays after message 0x8077: \"Error: The Lanucher Window can't exit !\"");
  }
  if (!pkg.updaterPresent) {
    out.steps.push_back("no updater on the card (" + cardRoot +
                        "\\QZGPSINSTALL\\Instar_noauto.exe): the launcher cannot start it; nothing is installed");
    return;
  }
  if (!pkg.present) out.steps.push_back("no package (" + pkg.path + "): the updater says so and installs nothing");
  if (manifestRuns) {
    // Startup.ini is written with the C runtime: its folder must be there
    // (the entries may make it) and the file must not be read-only.
    const Here startup = Look(u"\\FlashDisk\\FBoot\\Startup.ini");
    bool folder = Look(u"\\FlashDisk\\FBoot").folder;
    for (const EntryPlan& e : pkg.entries)
      for (const std::string& f : e.foldersMade)
        if (FoldedPath(f) == FoldedPath("\\FlashDisk\\FBoot")) folder = true;
    if (!folder || startup.folder || startup.readOnly) {
      out.hangs = true;
      out.steps.push_back(std::string("\\FlashDisk\\FBoot\\Startup.ini cannot be created (") +
                          (!folder ? "no folder \\FlashDisk\\FBoot" : startup.folder ? "a folder is in the way" : "read-only") +
                          "): the updater stops there with its dialog on screen; the boot does not finish");
      return;
    }
    out.steps.push_back("\\FlashDisk\\FBoot\\Startup.ini written (24 bytes)");
  } else if (pkg.present) {
    out.steps.push_back("no \\FlashDisk\\FBoot\\Startup.ini: the manifest does not run");
  }
  const Here settings = Look(U16(cardRoot + "\\SystemSettings_Bak.ini"));
  out.steps.push_back(settings.exists ? cardRoot + "\\SystemSettings_Bak.ini copied to \\DATA\\F_INI\\SystemSettings_Bak.ini"
                                      : "no " + cardRoot + "\\SystemSettings_Bak.ini: no settings copy");
  const Here checksum = Look(U16(cardRoot + "\\QZGPSINSTALL\\checksum.txt"));
  out.steps.push_back(checksum.exists ? "checksum.txt copied to \\FlashDisk\\FBoot\\Checksum.txt, made read-only"
                                      : "no checksum.txt on the card: no checksum copy");
  const Here marker = Look(U16(cardRoot + "\\QZGPSINSTALL\\AutoUpdateAp.ini"));
  out.steps.push_back(marker.exists ? "AutoUpdateAp.ini beside the updater: no final message box"
                                    : "message box \"Update complete,Please restart\"");
}

// ---- text and JSON ------------------------------------------------------------------------------------

struct Whole {
  std::string image, card;
  bool cardPresent = false;
  LogoPlan logo;
  NamePlan name;
  PackagePlan pkg;
  FinishPlan finish;
  std::vector<std::string> failures;  // why the unit will not do all the card asks (empty: it will)
};

// What makes the boot fail, in the order the unit meets it: every message
// box other than the final "Update complete,Please restart", an entry not
// carried out, a logo refused, a name that is not written, an updater that
// cannot run or hangs.
std::vector<std::string> Failures(const Whole& w) {
  std::vector<std::string> out;
  if (w.logo.refused) out.push_back("the logo is refused: \"UPDATE LOGO FAILED.\"");
  if (w.name.present && (!w.name.settingsPresent || w.name.what.find("not written") != std::string::npos))
    out.push_back("the Bluetooth name is not written: " + w.name.what);
  if (w.finish.shellStays) out.push_back("\"Error: The Lanucher Window can't exit !\"");
  const PackagePlan& p = w.pkg;
  if (!p.updaterPresent && p.present) out.push_back("the package is not installed: no updater on the card");
  if (p.updaterPresent && !p.present)
    out.push_back("no package beside the updater: \"123: file not open !error path=...\"");
  if (!p.refusal.empty()) out.push_back("the unit refuses the package: \"" + p.refusal + "\"");
  for (const EntryPlan& e : p.entries)
    if (e.fails || !e.boxes.empty())
      out.push_back("entry " + std::to_string(e.entry->number) + " " + e.path + ": " +
                    (e.failure.empty() ? "\"" + e.boxes.front() + "\"" : e.failure));
  if (p.haveSpace && static_cast<long double>(p.freeNow) + p.freed < static_cast<long double>(p.written))
    out.push_back("not enough free space for the bytes written");
  if (w.finish.hangs) out.push_back("Startup.ini cannot be created: the boot does not finish");
  return out;
}

std::string Text(const Whole& w) {
  std::ostringstream out;
  out << "Plan for the next boot of " << w.image << "\n";
  out << "  card: \\" << w.card << (w.cardPresent ? "" : " (no card in the slot)") << "\n\n";
  out << "Boot logo: platform kind " << w.logo.kind << ", " << w.logo.route << " route; converter: " << w.logo.converter
      << "\n  ";
  if (w.logo.present && w.logo.bmpWidth)
    out << w.logo.cardPath << " (" << w.logo.bmpWidth << "x" << w.logo.bmpHeight << ", " << w.logo.bmpBits
        << " bits per pixel): ";
  out << w.logo.what << "\n\n";
  out << "Bluetooth name: ";
  if (w.name.present)
    out << "\"" << w.name.name << "\" (" << w.name.encoding << "); " << w.name.what << "\n  bytes at 236: "
        << Hex(w.name.field) << "\n\n";
  else
    out << w.name.what << "\n\n";

  const PackagePlan& p = w.pkg;
  out << "Package " << p.path << ": ";
  if (!p.updaterPresent) out << "not run (no updater on the card)\n";
  else if (!p.present) out << "none\n";
  else if (!p.readError.empty()) out << "cannot be read: " << p.readError << "\n";
  else if (!p.refusal.empty()) out << "refused by the unit: \"" << p.refusal << "\"\n";
  else {
    out << p.entries.size() << (p.entries.size() == 1 ? " entry" : " entries") << ", progress total " << p.total << ", "
        << tools::Count(p.steps, "step", "steps") << "\n";
    int n = 0;
    for (const EntryPlan& e : p.entries) {
      out << "  " << ++n << ". " << e.action << " " << e.path << ": " << e.effect << "\n";
      if (!e.foldersMade.empty()) {
        out << "     folders made:";
        for (const std::string& f : e.foldersMade) out << " " << f;
        out << "\n";
      }
      if (e.fails) out << "     FAILS on the unit: " << e.failure << "\n";
      for (const std::string& box : e.boxes) out << "     message box: \"" << box << "\"\n";
    }
    out << "  written: " << Bytes(p.written) << "; freed (deleted or replaced): " << Bytes(p.freed) << "\n";
  }
  if (p.haveSpace) {
    out << "  free space now: " << Bytes(p.freeNow);
    const long double after = static_cast<long double>(p.freeNow) + p.freed - p.written;
    if (after < 0) out << "; NOT ENOUGH for the bytes written\n";
    else out << "; after the boot about " << Bytes(static_cast<std::uint64_t>(after)) << "\n";
  }
  out << "\nFinish:\n";
  for (const std::string& s : w.finish.steps) out << "  " << s << "\n";
  if (w.failures.empty()) {
    out << "\nThe unit will do all the card asks.\n";
  } else {
    out << "\nThe unit will fail (" << w.failures.size() << (w.failures.size() == 1 ? " reason" : " reasons")
        << "; exit code 1):\n";
    for (const std::string& f : w.failures) out << "  " << f << "\n";
  }
  return out.str();
}

// A text that may be missing: null then, as everywhere in the tools' JSON.
json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json Json(const Whole& w) {
  json logo = {{"present", w.logo.present},   {"path", OrNull(w.logo.cardPath)}, {"kind", w.logo.kind},
               {"route", OrNull(w.logo.route)}, {"converter", OrNull(w.logo.converter)}, {"width", w.logo.bmpWidth},
               {"height", w.logo.bmpHeight},  {"bits", w.logo.bmpBits},       {"result", w.logo.result},
               {"refused", w.logo.refused},   {"stored_in", OrNull(w.logo.storedIn)}, {"stored_bytes", w.logo.storedBytes},
               {"what", w.logo.what}};
  json name = {{"present", w.name.present},
               {"encoding", OrNull(w.name.encoding)},
               {"name", w.name.present ? json(w.name.name) : json(nullptr)},
               {"offset", kNameFieldOffset},
               {"bytes", Hex(w.name.field)},
               {"settings_present", w.name.settingsPresent},
               {"written", w.name.present && w.name.settingsPresent},
               {"what", w.name.what}};
  json entries = json::array();
  for (const EntryPlan& e : w.pkg.entries) {
    json j = {{"number", e.entry->number},
              {"action", e.action},
              {"path", e.path},
              {"file_path", Utf8(e.entry->filePath)},
              {"effect", e.effect},
              {"counted", e.counted}};
    if (e.action == "write new" || e.action == "replace") j["size"] = e.written;
    if (e.action == "replace") j["replaced_size"] = e.replacedSize;
    if (e.action == "delete file" || e.action == "delete folder") {
      j["files_deleted"] = e.filesDeleted;
      j["folders_deleted"] = e.foldersDeleted;
      j["bytes_freed"] = e.freed;
    }
    j["folders_made"] = e.foldersMade;
    j["moved_aside"] = e.entry->special == qzpkg::Special::MovedAside;
    j["fails"] = e.fails;
    j["failure"] = e.fails ? json(e.failure) : json(nullptr);
    j["message_boxes"] = e.boxes;
    entries.push_back(std::move(j));
  }
  json pkg = {{"path", OrNull(w.pkg.path)},
              {"updater_present", w.pkg.updaterPresent},
              {"present", w.pkg.present},
              {"read_error", OrNull(w.pkg.readError)},
              {"refusal", OrNull(w.pkg.refusal)},
              {"total", w.pkg.total},
              {"steps", w.pkg.steps},
              {"entries", entries},
              {"bytes_written", w.pkg.written},
              {"bytes_freed", w.pkg.freed}};
  pkg["free_bytes"] = w.pkg.haveSpace ? json(w.pkg.freeNow) : json(nullptr);
  return {{"image", w.image},       {"card", "\\" + w.card}, {"card_present", w.cardPresent},
          {"logo", logo},           {"bluetooth_name", name}, {"package", pkg},
          {"finish", w.finish.steps}, {"hangs", w.finish.hangs}, {"shell_window_stays", w.finish.shellStays},
          {"unit_fails", !w.failures.empty()}, {"failures", w.failures}};
}

}  // namespace

// ---- what a boot should do, checked after it ------------------------------------------------------------

BootExpectations ExpectBoot(const fs::path& image) {
  BootExpectations x;
  const std::string card = CardFolderName();
  // The logo update on a scratch copy of the hardware, as the plan does it.
  LogoPlan logo;
  try {
    if (PlanLogo(image, card, ce::sim::GetProfile(), logo).empty() && logo.present) x.logo = logo.what;
  } catch (const ce::host::ImageError&) {
  }
  ce::host::SetUnitRoot(image);
  NamePlan name;
  PlanName(card, name);
  x.nameFile = name.present;
  x.nameField = name.field;
  x.settingsPath = name.settingsPath;
  if (name.present && name.what.find("not written") != std::string::npos) x.nameWhyNot = name.what;
  PackagePlan pkg;
  PlanPackage(card, pkg);
  x.updaterOnCard = pkg.updaterPresent;
  x.packageOnCard = pkg.present;
  if (pkg.updaterPresent && pkg.present && pkg.readError.empty() && pkg.refusal.empty())
    for (const EntryPlan& e : pkg.entries)
      x.entries.push_back({e.entry->number, e.action, e.path, e.written, e.fails, e.failure});
  return x;
}

std::vector<std::string> EntriesNotCarriedOut(const BootExpectations& expected) {
  std::vector<std::string> out;
  for (size_t i = 0; i < expected.entries.size(); ++i) {
    const BootExpectations::Entry& e = expected.entries[i];
    // A later entry on the same path decides what is there in the end.
    bool later = false;
    for (size_t j = i + 1; j < expected.entries.size(); ++j)
      later = later || FoldedPath(expected.entries[j].path) == FoldedPath(e.path);
    if (later && !e.predictedFailure) continue;
    const std::string label = "entry " + std::to_string(e.number) + " " + e.action + " " + e.path + ": ";
    if (e.predictedFailure) {
      out.push_back(label + e.reason);
      continue;
    }
    // What the unit's file system holds now shows whether it was done.
    const Here h = Look(U16(e.path));
    if ((e.action == "write new" || e.action == "replace") && (!h.exists || h.folder || h.size != e.size))
      out.push_back(label + (h.exists && !h.folder ? "the file holds " + Bytes(h.size) + ", not the " + Bytes(e.size) +
                                                         " of the package (the disk full, or the copy cut short)"
                                                   : "no file there after the boot"));
    else if (e.action == "delete file" && h.exists && !h.folder)
      out.push_back(label + "the file is still there");
    else if (e.action == "make folder" && !h.folder)
      out.push_back(label + "no folder there after the boot");
  }
  return out;
}

std::string BluetoothOutcome(const BootExpectations& expected, bool& nameWritten) {
  nameWritten = false;
  if (!expected.nameFile) return "";
  if (!expected.nameWhyNot.empty()) return "not written: " + expected.nameWhyNot;
  const Here settings = Look(U16(expected.settingsPath));
  std::string field;
  if (settings.exists && !settings.folder) {
    std::ifstream in(settings.host, std::ios::binary);
    in.seekg(kNameFieldOffset);
    field.resize(expected.nameField.size());
    in.read(field.data(), static_cast<std::streamsize>(field.size()));
    field.resize(static_cast<size_t>(in ? field.size() : in.gcount()));
  }
  nameWritten = field == expected.nameField;
  return nameWritten ? "written at offset 236 of " + expected.settingsPath + ": " + Hex(field)
                     : "not written: " + expected.settingsPath + " does not hold the name at offset 236";
}

// ---- the command ------------------------------------------------------------------------------------------

int Plan(const PlanOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.dir / "fs", ec)) {
    std::cerr << kCmd << o.dir.string() << ": not a unit image (no fs/ folder)\n";
    return tools::kBrokenImage;
  }
  Whole w;
  const fs::path image = fs::absolute(o.dir, ec).lexically_normal();
  w.image = image.string();
  ce::sim::Profile profile;
  try {
    ce::host::SetUnitRoot(image);
    profile = ce::sim::GetProfile();
    ce::host::CheckRegistryFile();  // the programs stop at a broken one: say where, as they do
    w.card = CardFolderName();
  } catch (const ce::host::ImageError& e) {
    std::cerr << kCmd << e.what() << "\n";
    return tools::kBrokenImage;
  }
  w.cardPresent = Look(U16("\\" + w.card)).folder;
  try {
    if (std::string e = PlanLogo(image, w.card, profile, w.logo); !e.empty()) {
      std::cerr << kCmd << e << "\n";
      return tools::kUsage;
    }
  } catch (const ce::host::ImageError& e) {
    ce::host::SetUnitRoot(image);
    std::cerr << kCmd << "the logo: " << e.what() << "\n";
    return tools::kBrokenImage;
  }
  PlanName(w.card, w.name);
  PlanPackage(w.card, w.pkg);
  const bool manifestRuns = w.pkg.updaterPresent && w.pkg.present && w.pkg.readError.empty() && w.pkg.refusal.empty();
  PlanFinish(w.card, profile, w.pkg, manifestRuns, w.finish);
  w.failures = Failures(w);
  if (o.json) std::cout << Json(w).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  else std::cout << Text(w);
  if (!w.pkg.readError.empty()) {
    std::cerr << kCmd << w.pkg.path << ": cannot be read: " << w.pkg.readError << "\n";
    return tools::kUsage;
  }
  return w.failures.empty() ? tools::kOk : tools::kProblem;
}

tools::Command AddPlanCommand(CLI::App& app) {
  const auto plan = std::make_shared<PlanOptions>();
  CLI::App* planCmd = app.add_subcommand("plan", "Show what the next boot will do to an image");
  planCmd->footer(
      "Computed from the card and the unit's file system with the unit's own rules:\n"
      "  the boot logo: the platform kind, the converter and its size check (the BMP is\n"
      "    converted, on a scratch copy of the unit's hardware), where it is stored, or\n"
      "    why the launcher will show \"UPDATE LOGO FAILED.\";\n"
      "  the Bluetooth name: the 32 bytes written at offset 236 of the card's\n"
      "    systemsettings_bak.ini;\n"
      "  every manifest entry of the package in order, with its effect on this unit\n"
      "    (file written new or replacing one of which size, folder deleted with how\n"
      "    many files, folder made or already there, entry passed over, file never\n"
      "    installed, fstd.dll moved aside, a payload that will fail its checksum);\n"
      "  the bytes to be written and the free space left; the finishing steps.\n"
      "Each entry the unit cannot carry out (a path of 260 characters or more, a\n"
      "character it refuses, a payload that fails its checksum, ...) is named with the\n"
      "message box the unit will show, and the last lines say whether the unit will do\n"
      "all the card asks. Nothing of the image is changed.\n"
      "Exit codes: 0 the unit will do all of it; 1 it will fail (a message box other than\n"
      "the final one, an entry not carried out, the logo refused, the name not written,\n"
      "a boot that hangs); 2 bad usage, a broken image or a file that cannot be read.");
  planCmd->add_option("DIR", plan->dir, "Folder of the image")->required()->type_name("DIR");
  planCmd->add_flag("--json", plan->json, "Print the plan as JSON");
  return {planCmd, [plan] { return Plan(*plan); }};
}

}  // namespace unitsim
