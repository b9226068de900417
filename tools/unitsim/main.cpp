// unitsim - makes and checks unit images, the folders that stand for one
// simulated head unit (unit.ini, registry.reg, fs/, hw/, run/).
//
//   unitsim init DIR [--platform TEXT] [--screen WxH] [--card-folder NAME] [--force]
//   unitsim check DIR
//   unitsim dsk9 DIR [--chain "ID:CAPACITY ..."]
//   unitsim logo DIR -o logo.png [--kind K]
//   unitsim logo --bmp FILE --kind K [--screen WxH] -o OUT.raw|OUT.png
//
// Exit codes: 0 done, 1 a problem with the unit image, 2 bad usage or an
// I/O error.
#include <CLI/CLI.hpp>

#include <iostream>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Makes and checks unit images of the simulated head unit.", "unitsim"};
  app.set_version_flag("--version", std::string("unitsim ") + QZ_VERSION);
  app.require_subcommand(1);
  app.footer("Exit codes: 0 done, 1 a problem with the unit image, 2 bad usage or an I/O error.");

  unitsim::InitOptions init;
  std::string platform, screen;
  CLI::App* initCmd = app.add_subcommand("init", "Make a new unit image");
  initCmd->footer(
      "Makes unit.ini (every key, with its default in a comment), registry.reg with the\n"
      "storage card's folder name, fs/ with <card>/QZGPSINSTALL, FlashDisk and DATA,\n"
      "hw/ and run/. Edit unit.ini afterwards for anything the options do not set.");
  initCmd->add_option("DIR", init.dir, "Folder of the new image")->required()->type_name("DIR");
  CLI::Option* platformOpt =
      initCmd->add_option("--platform", platform, "Platform text CBN1: answers (default A4)")
          ->type_name("TEXT");
  CLI::Option* screenOpt =
      initCmd->add_option("--screen", screen, "Screen size (default 800x480)")->type_name("WxH");
  initCmd
      ->add_option("--card-folder", init.cardFolder,
                   "Folder name of the storage card (default \"Storage Card\")")
      ->type_name("NAME");
  initCmd->add_flag("--force", init.force,
                    "Write into a folder that is not empty (unit.ini is replaced, the card\n"
                    "folder set in registry.reg, other files kept)");

  std::string checkDir;
  CLI::App* checkCmd = app.add_subcommand("check", "Check a unit image as a program start does");
  checkCmd->footer(
      "Checks the folders, unit.ini and registry.reg; prints ok, or the first fault\n"
      "with its file and line (exit code 1).");
  checkCmd->add_option("DIR", checkDir, "Folder of the image")->required()->type_name("DIR");

  std::string dsk9Dir, dsk9Chain;
  CLI::App* dsk9Cmd =
      app.add_subcommand("dsk9", "Lay out the DSK9: resource block (hw/dsk9.bin) of an image");
  dsk9Cmd->footer(
      "Writes hw/dsk9.bin, 4 MiB, with the resource chain given, e.g.\n"
      "  --chain \"16:65536 17:768000 18:65536\"\n"
      "(ID:CAPACITY items in chain order; the logo is resource 17 and takes 768000\n"
      "bytes; none: no entries). Without --chain, the chain of unit.ini's dsk9_chain.");
  dsk9Cmd->add_option("DIR", dsk9Dir, "Folder of the image")->required()->type_name("DIR");
  CLI::Option* chainOpt =
      dsk9Cmd->add_option("--chain", dsk9Chain, "Resource chain")->type_name("\"ID:CAPACITY ...\"");

  unitsim::LogoOptions logo;
  std::string logoDir, logoBmp, logoOut;
  int logoKind = 0;
  CLI::App* logoCmd = app.add_subcommand(
      "logo", "Render the boot logo an image stores, or convert a BMP as a platform kind would");
  logoCmd->footer(
      "unitsim logo DIR -o logo.png [--kind K]\n"
      "  Draws the logo the unit's hardware stores (hw/logo.bin, hw/securestore_logo.bin,\n"
      "  hw/raw_logo.bin or resource 17 of hw/dsk9.bin, by the platform kind of unit.ini\n"
      "  or --kind) as a PNG of the screen's size.\n"
      "unitsim logo --bmp FILE --kind K [--screen WxH] -o OUT.raw|OUT.png\n"
      "  Converts a BMP as that kind's logo update would: kinds 0 and 4 to 0x00RRGGBB\n"
      "  (BmpToRaw32, exactly the screen's size), kinds 1, 2 and 5 to RGB565 (BmpToRaw,\n"
      "  at most the screen's size). .raw: the converter's bytes; .png: drawn.\n"
      "Exit codes: 0 done, 1 nothing stored, a stored file of the wrong size, or the\n"
      "converter refused the BMP; 2 bad usage or a file that cannot be read or written.");
  CLI::Option* logoDirOpt =
      logoCmd->add_option("DIR", logoDir, "Folder of the image (render)")->type_name("DIR");
  CLI::Option* logoBmpOpt =
      logoCmd->add_option("--bmp", logoBmp, "BMP file to convert")->type_name("FILE");
  CLI::Option* logoKindOpt =
      logoCmd->add_option("--kind", logoKind, "Platform kind (0, 1, 2, 4, 5; 255 unknown)")
          ->type_name("K")
          ->check(CLI::Range(0, 255));
  CLI::Option* logoScreenOpt =
      logoCmd->add_option("--screen", logo.screen, "Screen size for --bmp (default 800x480)")
          ->type_name("WxH");
  logoCmd->add_option("-o", logoOut, "Output file: .png, or .raw with --bmp")
      ->required()
      ->type_name("FILE");
  logoDirOpt->excludes(logoBmpOpt);
  logoScreenOpt->needs(logoBmpOpt);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? unitsim::kOk : unitsim::kUsage;
  }

  if (*initCmd) {
    if (*platformOpt) init.platform = platform;
    if (*screenOpt) init.screen = screen;
    return unitsim::Init(init);
  }
  if (*logoCmd) {
    if (!*logoDirOpt && !*logoBmpOpt) {
      std::cerr << "unitsim logo: give the image folder DIR, or --bmp FILE to convert\n";
      return unitsim::kUsage;
    }
    logo.dir = logoDir;
    logo.bmp = logoBmp;
    logo.out = logoOut;
    if (*logoKindOpt) logo.kind = logoKind;
    return unitsim::Logo(logo);
  }
  if (*dsk9Cmd)
    return unitsim::Dsk9(dsk9Dir, *chainOpt ? std::optional<std::string>(dsk9Chain) : std::nullopt);
  return unitsim::Check(checkDir);
}
