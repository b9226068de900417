// unitsim - makes and checks unit images, the folders that stand for one
// simulated head unit (unit.ini, registry.reg, fs/, hw/, run/).
//
//   unitsim init DIR [--platform TEXT] [--screen WxH] [--card-folder NAME] [--force]
//   unitsim check DIR
//   unitsim dsk9 DIR [--chain "ID:CAPACITY ..."]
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
  if (*dsk9Cmd)
    return unitsim::Dsk9(dsk9Dir, *chainOpt ? std::optional<std::string>(dsk9Chain) : std::nullopt);
  return unitsim::Check(checkDir);
}
