// plan_launcher.cpp - unitsim plan, the launcher's steps: what its pass will
// do with the card's boot logo (run on a scratch copy of the unit's
// hardware) and with the Bluetooth name (the launcher's own rule, read from
// the card's file here; plan_parts.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ce/files.h"
#include "ce/text.h"
#include "commands.h"
#include "core/image.h"
#include "launcher/bluetooth_name.h"
#include "bootlogo/logo_update.h"
#include "platformlib/oslib.h"
#include "plan_parts.h"
#include "stored_logo.h"

namespace fs = std::filesystem;

namespace unitsim::plan_parts {

// ---- the boot logo ---------------------------------------------------------------------------

namespace {

// The kind is needed because results 1 and 3 mean different things on different routes: 3 on the
// FILE32 route says the picture is not exactly the screen's size, elsewhere only that it is
// larger. A code without a case comes back as its number, so 7 gives "result 7".
std::string ResultMeaning(int rc, int kind) {
  switch (rc) {
    case 1:
      return LogoRouteOf(kind) == LOGO_ROUTE_NONE ? "this platform kind has no logo route" : "the BMP cannot be opened";
    case 2: return "not a BMP (no \"BM\" signature)";
    case 3:
      return LogoRouteOf(kind) == LOGO_ROUTE_FILE32 ? "the BMP is not exactly the screen's size"
                                                     : "the BMP is larger than the screen";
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
  // Only regular files directly in hw are copied, not folders below it. ResetLogo then writes to
  // these copies, and PlanLogo compares them with the image's own files to see what changed.
  if (fs::is_directory(image / "hw", ec))
    for (const fs::directory_entry& e : fs::directory_iterator(image / "hw", ec))
      if (e.is_regular_file(ec)) fs::copy_file(e.path(), scratch / "hw" / e.path().filename(), ec);
  fs::copy_file(bmp, scratch / "fs" / card / "QZGPSINSTALL" / "LOGO.bmp", ec);
  if (ec) return "cannot copy " + bmp.string() + ": " + ec.message();
  // The launcher hands ResetLogo the path in the ANSI code page.
  const std::u16string wide = U16("\\" + card + "\\QZGPSINSTALL\\LOGO.bmp");
  char ansi[256] = {};
  // The length passed leaves out the terminator, so none is written; the zero-filled buffer
  // supplies it, and the size of one less than the array keeps the last byte zero even for a full
  // buffer.
  ce::WideCharToMultiByte(ce::CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), ansi, sizeof ansi - 1, nullptr,
                          nullptr);
  ansiPath = ansi;
  return "";
}

}  // namespace

// Looks at the card in the image, points the unit root at a scratch folder, runs the platform
// library and ResetLogo there, then puts the root back and words the outcome. A refused logo is a
// normal plan and returns ""; a text comes back only when the scratch unit cannot be set up, and
// then `out` is only partly filled.
std::string PlanLogo(const fs::path& image, const std::string& card, const ce::sim::Profile& profile, LogoPlan& out) {
  out.cardPath = "\\" + card + "\\QZGPSINSTALL\\LOGO.bmp";
  const Here bmp = Look(U16(out.cardPath));
  out.present = bmp.exists && !bmp.folder;
  const std::string screen = std::to_string(profile.screenWidth) + "x" + std::to_string(profile.screenHeight);

  // The platform kind and the whole logo update, on a scratch unit.
  char tmpl[] = "/tmp/unitsim-plan-XXXXXX";
  // mkdtemp writes the unique name over the X's, so the template has to be a writable array. The
  // unit root has not been changed yet, so returning here leaves nothing to undo.
  if (!mkdtemp(tmpl)) return std::string("cannot make a scratch folder in /tmp: ") + std::strerror(errno);
  const fs::path scratch = tmpl;
  std::string error, ansiPath;
  if (out.present) {
    const std::string head = ReadHead(bmp.host, 30);
    // Reads a little-endian number of n bytes: 20 03 00 00 gives 0x20 + 0x03 * 256 = 800. Bytes
    // past the end of the head count as zero.
    auto le = [&](size_t at, size_t n) {
      std::uint32_t v = 0;
      for (size_t i = 0; i < n && at + i < head.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + i])) << (8 * i);
      return v;
    };
    // The last field read, the bit depth, takes bytes 28 and 29, hence the 30 bytes. A shorter
    // file or one without the signature leaves the three fields at 0, which Text takes as no size
    // to show.
    if (head.size() >= 30 && head[0] == 'B' && head[1] == 'M') {
      out.bmpWidth = static_cast<std::int32_t>(le(18, 4));
      // A BMP stored top row first has a negative height, so -480 is reported as 480.
      out.bmpHeight = std::abs(static_cast<std::int32_t>(le(22, 4)));
      out.bmpBits = static_cast<int>(le(28, 2));
    }
    error = MakeScratch(image, scratch, bmp.host, card, ansiPath);
  } else {
    // Without a BMP the platform is still classified, because the plan gives kind and route either
    // way. ResetLogo is not run, so the profile and the registry are all that is copied.
    std::error_code ec;
    fs::create_directories(scratch / "fs", ec);
    fs::create_directories(scratch / "run", ec);
    for (const char* f : {"unit.ini", "registry.reg"})
      if (fs::exists(image / f, ec)) fs::copy_file(image / f, scratch / f, ec);
  }
  if (error.empty()) {
    // The root must be switched before the library is reset and asked for the platform, or it
    // would classify, and later write to, the image itself. gPlatformKind is global, so it is read
    // into the plan before the second reset.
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
      // The converter's text may still sit in the stdio buffer. It has to be flushed while
      // descriptor 1 is still the capture file, or it would appear in the plan's output after the
      // restore.
      std::fflush(stdout);
      if (saved >= 0) {
        dup2(saved, 1);
        ::close(saved);
      }
      if (fd >= 0) ::close(fd);
      out.converterOutput = ReadHead(captured, 4096);
      const std::string file = LogoFileOf(out.kind);
      std::error_code ec;
      // Result 0 alone does not prove that anything was stored, so the storage file is compared
      // with the image's, up to 8 MiB of each. A file the image lacks counts as changed. If both
      // are equal, storedIn stays empty and the wording below depends on that.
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
  // Done on the error path too, and before the scratch folder is deleted: PlanName and the later
  // steps look up unit paths without naming an image, so they need the root back on the real one.
  ce::host::SetUnitRoot(image);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!error.empty()) return error;

  const int k = out.kind;
  const int route = LogoRouteOf(k);  // the launcher's own rule
  if (route == LOGO_ROUTE_FILE32) {
    out.route = "file";
    out.converter = "BmpToRaw32 to 0x00RRGGBB pixels; the BMP must be exactly " + screen;
  } else if (route == LOGO_ROUTE_RAW16) {
    out.route = "raw";
    out.converter = "BmpToRaw at 16 bits to RGB565 pixels; the BMP may be at most " + screen +
                    (k == 5 ? " (resource 17 takes exactly 800x480)" : "");
  } else {
    out.route = "none";
    out.converter = "none: platform kind " + std::to_string(k) + " has no logo route";
  }
  // This has to come before the result is looked at: with no BMP the result keeps its initial 0
  // and would read as a stored logo.
  if (!out.present) {
    out.what = "no " + out.cardPath + ": the logo stays as it is";
    return "";
  }
  out.refused = out.result != 0;
  if (out.refused) {
    // Kind 2 is tested before storedIn in this chain, since an empty storedIn would otherwise be
    // worded as the same picture being there already. In that last case storedIn is still filled
    // in, while storedBytes stays 0.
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

void PlanName(const std::string& card, NamePlan& out) {
  const std::string root = "\\" + card;
  const Here nameFile = Look(U16(root + Utf8(PATH_BT_NAME)));
  out.settingsPath = root + Utf8(PATH_SETTINGS);
  const Here settings = Look(U16(out.settingsPath));
  out.settingsPresent = settings.exists && !settings.folder;
  out.settingsSize = settings.size;
  // The settings fields are filled before this test, so the JSON reports the settings file even
  // when the card has no BTName.txt.
  out.present = nameFile.exists && !nameFile.folder;
  if (!out.present) {
    out.what = "no BTName.txt on the card: the settings file is not touched";
    return;
  }
  // The launcher's own rule on the bytes it reads: 260 at most, zeros after
  // the end of a shorter file.
  const std::string raw = ReadHead(nameFile.host, BT_NAME_BYTES);
  ce::BYTE bytes[BT_NAME_BYTES] = {};
  // ReadHead returns at most BT_NAME_BYTES, so the copy fits, and a shorter file leaves the zeros
  // after it in place.
  std::memcpy(bytes, raw.data(), raw.size());
  BT_NAME name;
  ReadBluetoothName(bytes, &name);
  out.encoding = name.unicode ? "UNICODE" : "ANSI";
  out.name = Utf8(name.name);
  // Each UTF-16 unit is laid down low byte first, as it will lie in the settings file: "A"
  // (0x0041) becomes 41 00.
  for (char16_t u : name.field) {
    out.field += static_cast<char>(u & 0xFF);
    out.field += static_cast<char>(u >> 8);
  }
  if (!out.settingsPresent) {
    out.what = "no systemsettings_bak.ini on the card: the name is read but not written";
    return;
  }
  out.what = "written at offset " + std::to_string(BT_FIELD_OFFSET) + " of " + out.settingsPath;
  // Failures searches this text for "not written" to recognise the read-only case, so those words
  // must stay in it. The check comes before the one on growth because a file that cannot be opened
  // does not grow.
  if (settings.readOnly) out.what = out.settingsPath + " is read-only: the launcher cannot open it, the name is not written";
  else if (out.settingsSize < BT_FIELD_END)
    out.what += " (the file, " + Bytes(out.settingsSize) + ", grows to " + std::to_string(BT_FIELD_END) + " bytes)";
}

}  // namespace unitsim::plan_parts
