// qzpkg - builds and inspects install packages of the head unit.
//
//   qzpkg xml FILE [--offset N --size N] [--scramble N] [--index]
//   qzpkg build TREE -o QQ [--delete PATH]... [--delete-dir PATH]... [--mkdir PATH]...
//               [--total N] [--scramble N] [--force]
//   qzpkg manifest QQ [--scramble N|auto]
//   qzpkg extract QQ -C DIR [--scramble N|auto]
//   qzpkg info QQ [--json] [--scramble N|auto]
//   qzpkg verify QQ [--json] [--scramble N|auto]
//   qzpkg list QQ [--long] [--scramble N|auto]
//   qzpkg diff A.QQ B.QQ [--scramble N|auto]
//   qzpkg help [COMMAND]
//
// help, --version, mistyped commands and usage errors follow the tools'
// shared conventions (tools/cli/cli.h).
//
// Exit codes (exit_codes.h): 0 done (xml: well formed), 1 the unit will fail
// (build: refused; info: the unit would refuse the package; verify: problems
// found; xml: not well formed), 2 bad usage, a file that cannot be read, or
// output that cannot be written.
#include <CLI/CLI.hpp>

#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "output.h"
#include "markup/scramble.h"
#include "package_format.h"

namespace {

std::string Hex(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
  return text;
}

// A byte given in decimal or with 0x in hexadecimal.
std::string ParseByte(const std::string& text, unsigned& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > 255) return "must be one byte: 0..255 or 0x00..0xFF";
  out = static_cast<unsigned>(v);
  return {};
}

}  // namespace

int Run(int argc, char** argv) {
  CLI::App app{"Builds and inspects install packages of the head unit.", "qzpkg"};
  app.require_subcommand(1);
  app.footer(tools::kExitCodesHelp);

  qzpkg::XmlOptions xml;
  std::int64_t offset = 0, size = 0;
  std::string scramble;
  CLI::App* xmlCmd = app.add_subcommand("xml", "Show a manifest the way the unit reads it");
  xmlCmd->footer(
      "Loads FILE as the updater loads its manifest: the whole file, or with --offset and\n"
      "--size the scrambled slice of a package (a manifest lies at offset 2013), converted\n"
      "from code page 936. Prints the parser's message and whether the document is well\n"
      "formed (exit code 0) or not (exit code 1); --index also prints every element record.\n"
      "The package scramble constant of this build is " +
      Hex(kPackageScramble) + ".");
  xmlCmd->add_option("FILE", xml.file, "Manifest, or package with --offset/--size")->required()->type_name("FILE");
  CLI::Option* offsetOpt =
      xmlCmd->add_option("--offset", offset, "Byte offset of a scrambled slice (> 0)")->type_name("N");
  CLI::Option* sizeOpt = xmlCmd->add_option("--size", size, "Bytes in the slice")->type_name("N");
  offsetOpt->needs(sizeOpt);
  sizeOpt->needs(offsetOpt);
  CLI::Option* scrambleOpt =
      xmlCmd
          ->add_option("--scramble", scramble,
                       "Scramble constant of a package made elsewhere, 0..255 or\n"
                       "0x00..0xFF (default " +
                           Hex(kPackageScramble) + "), or auto: found from the package")
          ->type_name("N")
          ->needs(offsetOpt);
  xmlCmd->add_flag("--index", xml.index,
                   "Print every element record: INDEX NAME start= length= level= flags=\n"
                   "parent= first= next= prev=");

  const std::string scrambleHelp = "Scramble constant, 0..255 or 0x00..0xFF (default " + Hex(kPackageScramble) + ")";
  const std::string readScrambleHelp = scrambleHelp + ",\nor auto: found from the package itself (said on standard error)";

  qzpkg::BuildOptions build;
  std::string buildScramble;
  CLI::App* buildCmd = app.add_subcommand("build", "Build a package from a folder tree");
  buildCmd->footer(
      "TREE mirrors the unit's file system: TREE/FlashDisk/APP/a.dll is installed as\n"
      "\\FlashDisk\\APP\\a.dll. One RQ group holds, in this order, the --delete and\n"
      "--delete-dir entries, the --mkdir entries and the tree's files (sorted by unit\n"
      "path). PATH is a unit path such as \\FlashDisk\\old.dll or FlashDisk/old.dll.\n"
      "Refused (exit code 1, no package written) when the unit could not carry an entry\n"
      "out: a unit path of 260 characters or more, or above 256 (the unit's message\n"
      "\"456094375230SXF\"), a name above 255, characters the unit refuses, a link that\n"
      "leaves TREE, --mkdir of a path the tree installs as a file, --total other than\n"
      "the entries counted. --force builds it all the same (for tests of failures).\n"
      "Top folders that are not the unit's (FlashDisk, DATA, Windows, the card) are\n"
      "warned about.");
  buildCmd->add_option("TREE", build.tree, "Folder tree to install")->required()->type_name("TREE");
  buildCmd->add_option("-o,--output", build.output, "Package to write")->required()->type_name("QQ");
  buildCmd->add_option("--delete", build.deleteFiles, "File on the unit to delete")->type_name("PATH");
  buildCmd->add_option("--delete-dir", build.deleteFolders, "Folder on the unit to delete")->type_name("PATH");
  buildCmd->add_option("--mkdir", build.makeFolders, "Folder on the unit to create")->type_name("PATH");
  std::int64_t total = 0;
  CLI::Option* totalOpt =
      buildCmd->add_option("--total", total, "Progress steps (default: the number of entries)")->type_name("N");
  buildCmd->add_option("--scramble", buildScramble, scrambleHelp)->type_name("N");
  buildCmd->add_flag("--force", build.force,
                     "Build a package the unit cannot carry out all the same (for tests of failures)");

  qzpkg::ManifestOptions manifest;
  std::string manifestScramble;
  CLI::App* manifestCmd = app.add_subcommand("manifest", "Print a package's manifest in UTF-8");
  manifestCmd->add_option("QQ", manifest.package, "Package")->required()->type_name("QQ");
  manifestCmd->add_option("--scramble", manifestScramble, readScrambleHelp)->type_name("N|auto");

  qzpkg::ExtractOptions extract;
  std::string extractScramble;
  CLI::App* extractCmd = app.add_subcommand("extract", "Write a package's files under a folder");
  extractCmd->footer("Every file is checked against its HJY; a mismatch gives exit code 1.");
  extractCmd->add_option("QQ", extract.package, "Package")->required()->type_name("QQ");
  extractCmd->add_option("-C,--directory", extract.dir, "Folder to write under")->required()->type_name("DIR");
  extractCmd->add_option("--scramble", extractScramble, readScrambleHelp)->type_name("N|auto");

  qzpkg::InfoOptions info;
  std::string infoScramble;
  CLI::App* infoCmd = app.add_subcommand("info", "Show what the unit will do with a package");
  infoCmd->footer(
      "Reads the package with the unit's own parser and rules: TOTAL, every child of the\n"
      "root (carried out when its NAME is \"RQ\", else passed over), and every entry of\n"
      "an RQ group in order: its kind (install file, delete file, delete folder, create\n"
      "folder, passed over), FILE_PATH as written, the unit path after \"d:\\ROOT\\\" -> \"\\\"\n"
      "(lower-cased for installs, as the unit writes them), LEN, OFFSET and HJY.\n"
      "Exit code 1 when the unit would refuse the package (length word above 1000000,\n"
      "manifest not well formed).");
  infoCmd->add_option("QQ", info.package, "Package")->required()->type_name("QQ");
  infoCmd->add_flag("--json", info.json, "Print JSON instead of text");
  infoCmd->add_option("--scramble", infoScramble, readScrambleHelp)->type_name("N|auto");

  qzpkg::VerifyOptions verify;
  std::string verifyScramble;
  CLI::App* verifyCmd = app.add_subcommand("verify", "Check a package before a unit is touched");
  verifyCmd->footer(
      "Checks every payload's bounds and checksum (HJY), the manifest's length limit and\n"
      "well-formedness, TOTAL against the entries the unit counts, and lints: two entries\n"
      "for one unit path (letter case aside), payloads that overlap or run past the end,\n"
      "negative LEN/OFFSET, \"..\", drive letters, characters Windows forbids, entries\n"
      "the unit passes over (CLASS not \"FILE\", groups not named \"RQ\"). One line per\n"
      "problem naming the entry; exit code 1 when there is any. --json adds the word sum\n"
      "and a SHA-256 of every payload.");
  verifyCmd->add_option("QQ", verify.package, "Package")->required()->type_name("QQ");
  verifyCmd->add_flag("--json", verify.json, "Print JSON, with a SHA-256 of every payload");
  verifyCmd->add_option("--scramble", verifyScramble, readScrambleHelp)->type_name("N|auto");

  qzpkg::ListOptions list;
  std::string listScramble;
  CLI::App* listCmd = app.add_subcommand("list", "List the unit paths a package acts on");
  listCmd->footer(
      "One unit path per line, in the order the unit carries the entries out (installs\n"
      "lower-cased, as the unit writes them). --long adds the kind of each entry and the\n"
      "size of each file, and shows the entries the unit passes over.\n"
      "Exit code 1 when the unit would refuse the package.");
  listCmd->add_option("QQ", list.package, "Package")->required()->type_name("QQ");
  listCmd->add_flag("-l,--long", list.longFormat, "Kind and size of every entry");
  listCmd->add_option("--scramble", listScramble, readScrambleHelp)->type_name("N|auto");

  qzpkg::DiffOptions diff;
  std::string diffScramble;
  CLI::App* diffCmd = app.add_subcommand("diff", "Compare what two packages do on a unit");
  diffCmd->footer(
      "Entries added, removed, changed by content (SHA-256 of the payload) and moved (the\n"
      "same content under another path), a changed TOTAL and a changed order; an entry is\n"
      "its kind and its unit path, letter case aside. Exit code 0 when the two do the\n"
      "same, 1 when they differ or the unit would refuse one of them.");
  diffCmd->add_option("A", diff.first, "Package a unit has had")->required()->type_name("A.QQ");
  diffCmd->add_option("B", diff.second, "Package to compare with it")->required()->type_name("B.QQ");
  diffCmd->add_option("--scramble", diffScramble, readScrambleHelp)->type_name("N|auto");

  // Help, --version, mistyped commands and usage errors as people know them.
  qzcli::Conventions cli(app, std::string("qzpkg ") + QZ_VERSION,
                         {{"inspect", "info"}, {"show", "info"}, {"ls", "list"}, {"compare", "diff"},
                                {"check", "verify"}, {"validate", "verify"}, {"test", "verify"},
                                {"unpack", "extract"}, {"x", "extract"}, {"create", "build"}, {"pack", "build"},
                                {"make", "build"}, {"cat", "manifest"}, {"dump", "manifest"}},
                         qzpkg::kUsage);
  if (const std::optional<int> over = cli.Parse(argc, argv)) return *over;

  // The scramble constant of a package command: the built one unless given.
  const auto constant = [](const char* command, const std::string& text, unsigned& out) {
    out = kPackageScramble;
    if (text.empty()) return true;
    std::string error;
    const auto value = qzpkg::ParseScramble(text, error);
    if (!value) {
      std::cerr << "qzpkg " << command << ": " << error << '\n';
      return false;
    }
    out = *value;
    return true;
  };
  // The same for the commands that read a package, which also take "auto".
  const auto choice = [&](const char* command, const std::string& text, qzpkg::ScrambleChoice& out) {
    out = {};
    out.value = kPackageScramble;
    if (text == "auto") {
      out.automatic = true;
      return true;
    }
    out.given = !text.empty();
    return constant(command, text, out.value);
  };
  if (buildCmd->parsed()) {
    if (*totalOpt) build.total = total;
    return constant("build", buildScramble, build.scramble) ? qzpkg::Build(build) : qzpkg::kUsage;
  }
  if (manifestCmd->parsed())
    return choice("manifest", manifestScramble, manifest.scramble) ? qzpkg::Manifest(manifest) : qzpkg::kUsage;
  if (extractCmd->parsed())
    return choice("extract", extractScramble, extract.scramble) ? qzpkg::Extract(extract) : qzpkg::kUsage;
  if (infoCmd->parsed()) return choice("info", infoScramble, info.scramble) ? qzpkg::Info(info) : qzpkg::kUsage;
  if (verifyCmd->parsed())
    return choice("verify", verifyScramble, verify.scramble) ? qzpkg::Verify(verify) : qzpkg::kUsage;
  if (listCmd->parsed()) return choice("list", listScramble, list.scramble) ? qzpkg::List(list) : qzpkg::kUsage;
  if (diffCmd->parsed()) return choice("diff", diffScramble, diff.scramble) ? qzpkg::Diff(diff) : qzpkg::kUsage;

  if (*offsetOpt) xml.offset = offset;
  if (*sizeOpt) xml.size = size;
  if (*scrambleOpt && scramble == "auto") {
    xml.scrambleAuto = true;
  } else if (*scrambleOpt) {
    unsigned value = 0;
    const std::string error = ParseByte(scramble, value);
    if (!error.empty()) {
      std::cerr << "qzpkg xml: --scramble " << error << '\n';
      return qzpkg::kUsage;
    }
    xml.scramble = value;
  }
  return qzpkg::Xml(xml);
}

int main(int argc, char** argv) {
  tools::PrepareOutput();
  return tools::FinishOutput("qzpkg", Run(argc, argv));
}
