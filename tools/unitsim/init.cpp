// init.cpp - unitsim init: lays out a new unit image.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "ce/registry.h"
#include "ce/text.h"
#include "common/cli.h"
#include "commands.h"
#include "core/image.h"
#include "sim/profile.h"
#include "sim/resource_block.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

// Lays out a unit image on disk from the command line's options. Init collects them into a
// profile, checks names, sizes and clashes before it creates the first folder, then makes the
// folders, copies files when asked, and writes unit.ini, the card's registry value and the
// resource block. The helpers before it check or convert one kind of input each and mostly hand
// back an empty string for success, otherwise the message to print. A failure in the later steps
// leaves what was already written in place. The registration at the end fills the options and
// calls Init.
constexpr const char16_t* kStorageManagerKey = u"System\\StorageManager\\Profiles\\SDMemory";

// Prints and returns the code in one go, so that a caller can leave with a single return
// statement. Init also uses it for folders and files that cannot be made.
int UsageError(const std::string& what) {
  std::cerr << "unitsim init: " << what << "\n";
  return tools::kUsage;
}

// Replaces the whole file. Binary mode keeps the line ends of the text as they are on every host,
// and `error` is touched only on failure.
bool WriteFile(const fs::path& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes what is still buffered, so the stream is tested after it; a disk that fills up
  // at the last moment is then seen too.
  out.close();
  if (!out) error = path.string() + ": cannot write";
  return static_cast<bool>(out);
}

// Folder value of the storage manager's key, through the unit's registry.
int WriteCardFolder(const fs::path& root, const std::string& folder) {
  // The registry calls name no image: they work on the root set here, so it has to be set before
  // the key is opened.
  try {
    ce::host::SetUnitRoot(root);
    ce::HKEY key = nullptr;
    ce::DWORD disposition = 0;
    ce::LONG rc = ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kStorageManagerKey, 0, nullptr,
                                      ce::REG_OPTION_NON_VOLATILE, ce::KEY_ALL_ACCESS, nullptr,
                                      &key, &disposition);
    if (rc == ce::ERROR_SUCCESS) {
      std::u16string value = ce::FromUtf8(folder);
      // The registry counts bytes, not characters, and a REG_SZ value includes its terminating
      // zero: "Storage Card" has 12 characters, which gives (12 + 1) * 2 = 26 bytes.
      rc = ce::RegSetValueExW(key, u"Folder", 0, ce::REG_SZ,
                              reinterpret_cast<const ce::BYTE*>(value.c_str()),
                              static_cast<ce::DWORD>((value.size() + 1) * sizeof(char16_t)));
      // The key is closed whether or not the value was set; rc keeps the result of setting it, so
      // the one test below covers both calls.
      ce::RegCloseKey(key);
    }
    if (rc != ce::ERROR_SUCCESS) {
      std::cerr << "unitsim init: " << (root / "registry.reg").string()
                << ": cannot set the card folder (error " << rc << ")\n";
      return tools::kBrokenImage;
    }
  } catch (const ce::host::ImageError& e) {
    std::cerr << "unitsim init: " << e.what() << "\n";
    return tools::kBrokenImage;
  }
  return tools::kOk;
}

// One unit.ini key set from the command line.
struct Override {
  std::string section;  // lower case
  std::string key;      // lower case
  std::string value;
  std::string source;   // the option that gave it, for messages
};

// Splits "SECTION.KEY=VALUE". "" or what is wrong.
std::string ParseSet(const std::string& text, Override& out) {
  // Only the first '=' and the first '.' divide the text, so a value may hold either. For
  // "screen.width=1024" the dot is at 6 and the '=' at 12, which gives section "screen" and a key
  // of 12 - 6 - 1 = 5 characters, "width". A dot found only after the '=' belongs to the value and
  // does not count.
  size_t eq = text.find('=');
  size_t dot = text.find('.');
  if (eq == std::string::npos || dot == std::string::npos || dot > eq || dot == 0 || dot + 1 == eq)
    return "expected SECTION.KEY=VALUE, e.g. screen.width=1024 (the keys: unit.ini's comments, or the README)";
  // Folds ASCII letters only, independent of the locale. Sections and keys are compared with plain
  // == later, so "Screen.Width" and "screen.width" must become the same here.
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  out.section = lower(text.substr(0, dot));
  out.key = lower(text.substr(dot + 1, eq - dot - 1));
  // The value keeps its case and may be empty; whether unit.ini can hold it is decided in
  // ApplyOverrides.
  out.value = text.substr(eq + 1);
  out.source = "--set " + text;
  return "";
}

// What unit.ini cannot hold as it is given: it is one line, trimmed, and a
// blank followed by ';' starts a comment.
std::string ValueProblem(const std::string& v) {
  // Read as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
  // characters. A line break has to be refused because the rest of the value would become a line
  // of its own.
  for (unsigned char c : v)
    if (c < 0x20 && c != '\t') return "the value holds a control character (a line break?)";
  if (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t'))
    return "leading or trailing blanks are not kept (for exact platform bytes use platform.text_hex)";
  // A semicolon directly after other text is kept: "a;b" passes while "a ;b" is refused.
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] == ';' && (v[i - 1] == ' ' || v[i - 1] == '\t'))
      return "\" ;\" would start a comment in unit.ini (for exact platform bytes use platform.text_hex)";
  return "";
}

// The profile of the defaults with the overrides, each checked as unit.ini
// checks it. "" or the message, naming the option.
std::string ApplyOverrides(const std::vector<Override>& overrides, ce::sim::Profile& profile) {
  std::string text;
  for (size_t i = 0; i < overrides.size(); ++i) {
    const Override& o = overrides[i];
    if (std::string wrong = ValueProblem(o.value); !wrong.empty()) return o.source + ": " + wrong;
    // Each override is compared with those before it, so a repeated key is an error instead of the
    // last one winning, and the message can name both options.
    for (size_t j = 0; j < i; ++j) {
      const Override& earlier = overrides[j];
      // text and text_hex are two ways to give the same platform text, so one of each counts as a
      // repeat although the keys differ.
      const bool platformText = o.section == "platform" && earlier.section == "platform" &&
                                (o.key == "text" || o.key == "text_hex") &&
                                (earlier.key == "text" || earlier.key == "text_hex");
      if ((earlier.section == o.section && earlier.key == o.key) || platformText)
        return o.source + ": " + o.section + "." + o.key + " is already set by " + earlier.source;
    }
    // Two lines per key, so a fault's line tells which override it is.
    text += "[" + o.section + "]\n" + o.key + " = " + o.value + "\n";
  }
  try {
    // The profile is assigned only when parsing succeeds; on an exception the caller's profile
    // keeps its earlier content.
    profile = ce::sim::ParseProfile(text, "-");
  } catch (const ce::host::ImageError& e) {
    // "-:<line>: <what>"
    std::string message = e.what();
    size_t line = 0;
    // The search starts at 2 to pass over the colon that belongs to the "-:" prefix and find the
    // one that ends the line number.
    size_t colon = message.find(':', 2);
    if (message.rfind("-:", 0) == 0 && colon != std::string::npos) {
      line = std::strtoul(message.c_str() + 2, nullptr, 10);
      message = message.substr(colon + 1);
      while (!message.empty() && message.front() == ' ') message.erase(message.begin());
    }
    if (line >= 1 && (line - 1) / 2 < overrides.size()) return overrides[(line - 1) / 2].source + ": " + message;
    return message;
  }
  return "";
}

}  // namespace

// A folder name the unit's file system accepts, one path component.
bool GoodFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // Windows drops blanks and dots at the end of a name, so such a folder could not be reached
  // under the name given.
  if (name.back() == ' ' || name.back() == '.') return false;
  // Both slashes are among the refused characters, which keeps the name a single path component.
  // Bytes from 0x80 up pass, so UTF-8 names are allowed.
  for (unsigned char c : name)
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// "800x480" -> width and height within the profile's limits.
bool ParseScreen(std::string_view text, int& width, int& height) {
  // Splits at the first x of either case. With "800x480x2" the second side is "480x2", which is
  // refused because the number ends before the text does.
  size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  // The whole side must be one decimal number: blanks, signs, trailing text and numbers too large
  // for an int all fail. The width may already be stored when the height is refused, so a caller
  // must not use either after false.
  auto side = [](std::string_view s, int& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && s[0] != '-' &&
           out >= 1 && out <= ce::sim::kScreenSideMax;
  };
  return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

int Init(const InitOptions& options) {
  // Starts from the profile's defaults; --platform and --screen are put in directly, while --set
  // goes through ApplyOverrides below.
  ce::sim::Profile profile;
  std::vector<Override> overrides;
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
  UnitCopy copy;
  if (options.readOnly && !options.from) return UsageError("--read-only needs --from (the files it names)");
  if (options.from) {
    // The image inside the folder it copies would copy itself without end.
    std::error_code ec;
    // The image folder need not exist yet, which weakly_canonical allows. The paths are then
    // compared component by component: with /a/b as source, /a/b/img is refused, but /a/bc is not
    // taken to be inside it. Naming the same folder for both is refused too.
    const fs::path from = fs::weakly_canonical(*options.from, ec), image = fs::weakly_canonical(options.dir, ec);
    const auto [f, i] = std::mismatch(from.begin(), from.end(), image.begin(), image.end());
    if (f == from.end())
      return UsageError("--from " + options.from->string() + ": holds the image folder " + options.dir.string() +
                        " (make the image elsewhere)");
    // Fills `copy` while nothing has been created yet; CopyUnitFiles uses it once the folders are
    // there.
    if (std::string wrong = PrepareUnitCopy(*options.from, options.readOnly, copy); !wrong.empty())
      return UsageError(wrong);
  }
  if (!GoodFolderName(options.cardFolder))
    return UsageError("--card-folder \"" + options.cardFolder +
                      "\": not a folder name (one name, none of < > : \" / \\ | ? *)");
  for (const std::string& set : options.sets) {
    Override o;
    if (std::string wrong = ParseSet(set, o); !wrong.empty()) return UsageError("--set " + set + ": " + wrong);
    overrides.push_back(std::move(o));
  }
  // Without --set there is nothing to clash with, and the profile already holds the other two
  // options.
  if (!overrides.empty()) {
    // --platform and --screen are keys too, so that a clash with --set is seen.
    std::vector<Override> all;
    if (options.platform) all.push_back({"platform", "text", *options.platform, "--platform"});
    if (options.screen) {
      all.push_back({"screen", "width", std::to_string(profile.screenWidth), "--screen"});
      all.push_back({"screen", "height", std::to_string(profile.screenHeight), "--screen"});
    }
    // --platform text may hold what a unit.ini line cannot: set it afterwards.
    const std::string platformText = profile.platformText;
    // ApplyOverrides builds a new profile from text, so the real platform text is saved above and
    // restored after it. The harmless "x" only holds the key's place for the clash check; front()
    // is the right entry because --platform is pushed first.
    if (options.platform) all.front().value = "x";
    // The --set entries come last, so a clash is reported against them, e.g. that screen.width is
    // already set by --screen.
    all.insert(all.end(), overrides.begin(), overrides.end());
    if (std::string wrong = ApplyOverrides(all, profile); !wrong.empty()) return UsageError(wrong);
    if (options.platform) profile.platformText = platformText;
  }

  std::error_code ec;
  const fs::path& dir = options.dir;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) return UsageError(dir.string() + ": exists and is not a folder");
    // An existing folder that is empty needs no --force.
    if (!fs::is_empty(dir, ec) && !options.force)
      return UsageError(dir.string() +
                        ": exists and is not empty (use --force to write the image into it)");
  }

  const fs::path cardDir = fs::path("fs") / options.cardFolder / "QZGPSINSTALL";
  // The card's folder under fs/ is what puts a card in the slot, so --no-card cannot hold while
  // one is left from an earlier image.
  if (options.noCard && fs::exists(dir / "fs" / options.cardFolder, ec))
    return UsageError("--no-card: " + (dir / "fs" / options.cardFolder).string() +
                      " exists (the card is in the slot); remove that folder to take the card out");
  // Parents are made along the way, and a folder that already exists is no error, which lets
  // --force run over an existing image.
  std::vector<fs::path> folders = {"fs/FlashDisk/FBoot", "fs/DATA", "hw", "run"};
  if (!options.noCard) folders.insert(folders.begin(), cardDir);
  for (const fs::path& folder : folders) {
    fs::create_directories(dir / folder, ec);
    if (ec) return UsageError((dir / folder).string() + ": cannot create: " + ec.message());
  }
  // canonical fails on a path that does not exist, so it has to wait until the folders are made.
  fs::path root = fs::canonical(dir, ec);
  if (ec) return UsageError(dir.string() + ": " + ec.message());
  std::string copied;
  if (options.from) {
    if (std::string wrong = CopyUnitFiles(copy, root / "fs", copied); !wrong.empty()) return UsageError(wrong);
  }

  std::string error;
  std::string ini = ce::sim::FormatProfile(profile);
  if (!WriteFile(root / "unit.ini", ini, error)) return UsageError(error);
  if (int rc = WriteCardFolder(root, options.cardFolder); rc != tools::kOk) return rc;
  // The DSK9: resource block with the logo's entry 17 (platform kind 5); a
  // block already there is kept, as the other files are.
  bool blockKept = fs::exists(root / "hw" / "dsk9.bin", ec);
  // Only a block that is not there yet is laid out, so with --force a changed dsk9_chain reaches
  // unit.ini but not the block already in hw/.
  if (!blockKept) {
    std::vector<ce::sim::ResourceSpec> chain;
    ce::sim::ParseChain(profile.dsk9Chain, chain);
    std::string blockError = ce::sim::StoreBlock(root / "hw" / "dsk9.bin", ce::sim::LayOutBlock(chain));
    if (!blockError.empty()) return UsageError(blockError);
  }

  std::cout << "made unit image " << root.string() << "\n"
            << "  unit.ini      platform text \"" << profile.platformText << "\", screen "
            << profile.screenWidth << "x" << profile.screenHeight << "\n";
  // Lists the --set keys alone; what --platform and --screen gave shows in the unit.ini line
  // above.
  for (const Override& o : overrides)
    std::cout << "                [" << o.section << "] " << o.key << " = " << o.value << "\n";
  std::cout << "  registry.reg  card folder \"" << options.cardFolder << "\"\n"
            << "  " << (options.noCard ? "fs/" + options.cardFolder + "   not made: no card in the slot"
                                       : cardDir.generic_string() + "/") << "\n"
            << "  fs/FlashDisk/FBoot/\n"
            << "  fs/DATA/\n"
            << "  hw/dsk9.bin   " << (blockKept ? "kept" : "resource chain " + profile.dsk9Chain) << "\n"
            << "  run/\n";
  if (!copied.empty()) std::cout << "  fs/           " << copied << "\n";
  return tools::kOk;
}

tools::Command AddInitCommand(CLI::App& app) {
  struct Given {
    InitOptions init;
    std::string platform, screen;
    CLI::Option *platformOpt = nullptr, *screenOpt = nullptr;
  };
  // The options and the callback refer to this object after the function has returned; the
  // callback's copy of the pointer keeps it, and the reference taken next, valid.
  const auto g = std::make_shared<Given>();
  InitOptions& init = g->init;
  CLI::App* initCmd = app.add_subcommand("init", "Make a new unit image");
  initCmd->footer(
      "Makes unit.ini (every key, with its default in a comment), registry.reg with the\n"
      "storage card's folder name, fs/ with <card>/QZGPSINSTALL, FlashDisk\\FBoot and DATA,\n"
      "hw/ and run/. --set reaches every key of unit.ini; its comments name them all.");
  initCmd->add_option("DIR", init.dir, "Folder of the new image")->required()->type_name("DIR");
  g->platformOpt =
      initCmd->add_option("--platform", g->platform, "Platform text CBN1: answers (default A4)")->type_name("TEXT");
  g->screenOpt = initCmd->add_option("--screen", g->screen, "Screen size (default 800x480)")->type_name("WxH");
  initCmd->add_option("--card-folder", init.cardFolder, "Folder name of the storage card (default \"Storage Card\")")
      ->type_name("NAME");
  initCmd->add_flag("--no-card", init.noCard,
                    "No card in the slot: the card's folder is not made (the registry still\n"
                    "names it; unitsim card puts the card in)");
  // An option that fills a vector would otherwise take the arguments after it as well, so "--set
  // screen.width=1024 DIR" would swallow DIR. With extra arguments off, each --set takes one
  // value.
  initCmd
      ->add_option("--set", init.sets,
                   "Set a key of unit.ini, e.g. --set disks.dsk9=absent (repeatable; the keys\n"
                   "and their values are in unit.ini's comments and the README)")
      ->type_name("SECTION.KEY=VALUE")
      ->allow_extra_args(false);
  initCmd
      ->add_option("--from", init.from,
                   "Start the file system as a copy of this folder (a copy of a real unit's\n"
                   "disks: FlashDisk, DATA, ...); copied files are writable")
      ->type_name("DIR");
  initCmd
      ->add_option("--read-only", init.readOnly,
                   "With --from: the files to make read-only, one unit path a line\n"
                   "(\\FlashDisk\\APP\\nav.exe; letter case aside; # starts a comment)")
      ->type_name("LIST");
  initCmd->add_flag("--force", init.force,
                    "Write into a folder that is not empty (unit.ini is replaced, the card\n"
                    "folder set in registry.reg, other files kept)");
  return {initCmd, [g] {
            // Copied only when the option was given, so that Init can tell an absent option from
            // one with an empty text.
            if (*g->platformOpt) g->init.platform = g->platform;
            if (*g->screenOpt) g->init.screen = g->screen;
            return Init(g->init);
          }};
}

}  // namespace unitsim
