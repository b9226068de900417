// unitsim - makes and checks unit images, the folders that stand for one
// simulated head unit (unit.ini, registry.reg, fs/, hw/, run/), lays out
// their storage card and reports what a boot changed.
//
//   unitsim init DIR [--platform TEXT] [--screen WxH] [--card-folder NAME] [--no-card]
//                    [--set SECTION.KEY=VALUE]... [--force]
//   unitsim check DIR
//   unitsim card DIR [--package QQ] [--updater PROGRAM | --no-updater] [--logo BMP]
//                    [--btname TEXT | --btname-file F] [--settings FILE] [--install-os FILE]
//                    [--checksum FILE] [--auto | --no-auto]
//   unitsim snapshot DIR
//   unitsim report DIR [--json] [--png FILE]
//   unitsim dsk9 DIR [--chain "ID:CAPACITY ..."]
//   unitsim logo DIR -o logo.png [--kind K]
//   unitsim logo --bmp FILE --kind K [--screen WxH] -o OUT.raw|OUT.png
//   unitsim plan DIR [--json]
//   unitsim boot DIR [--time-scale X] [--yes] [--json] [--timeout SECONDS] [--quiet]
//                    [--gui [--screenshot FILE] [--win-bin DIR]]
//   unitsim help [COMMAND]
//
// help, --version, mistyped commands and usage errors follow the tools'
// shared conventions (tools/cli/cli.h).
//
// Exit codes (exit_codes.h): 0 done, 1 the unit failed or will fail (plan,
// boot), 2 bad usage, a broken unit image, or a file that cannot be read or
// written (standard output included).
#include <CLI/CLI.hpp>

#include "cli.h"

#include <iostream>

#include "commands.h"
#include "exit_codes.h"
#include "output.h"
#include "report.h"

int Run(int argc, char** argv) {
  CLI::App app{"Makes and checks unit images of the simulated head unit, lays out their storage\n"
               "card and reports what a boot changed.",
               "unitsim"};
  app.require_subcommand(1);
  app.footer(tools::kExitCodesHelp);

  unitsim::InitOptions init;
  std::string platform, screen;
  CLI::App* initCmd = app.add_subcommand("init", "Make a new unit image");
  initCmd->footer(
      "Makes unit.ini (every key, with its default in a comment), registry.reg with the\n"
      "storage card's folder name, fs/ with <card>/QZGPSINSTALL, FlashDisk\\FBoot and DATA,\n"
      "hw/ and run/. --set reaches every key of unit.ini; its comments name them all.");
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
  initCmd->add_flag("--no-card", init.noCard,
                    "No card in the slot: the card's folder is not made (the registry still\n"
                    "names it; unitsim card puts the card in)");
  initCmd
      ->add_option("--set", init.sets,
                   "Set a key of unit.ini, e.g. --set disks.dsk9=absent (repeatable; the keys\n"
                   "and their values are in unit.ini's comments and the README)")
      ->type_name("SECTION.KEY=VALUE")
      ->allow_extra_args(false);
  initCmd->add_option("--from", init.from,
                      "Start the file system as a copy of this folder (a copy of a real unit's\n"
                      "disks: FlashDisk, DATA, ...); copied files are writable")
      ->type_name("DIR");
  initCmd->add_option("--read-only", init.readOnly,
                      "With --from: the files to make read-only, one unit path a line\n"
                      "(\\FlashDisk\\APP\\nav.exe; letter case aside; # starts a comment)")
      ->type_name("LIST");
  initCmd->add_flag("--force", init.force,
                    "Write into a folder that is not empty (unit.ini is replaced, the card\n"
                    "folder set in registry.reg, other files kept)");

  std::string checkDir;
  CLI::App* checkCmd = app.add_subcommand("check", "Check a unit image as a program start does");
  checkCmd->footer(
      "Checks the folders, unit.ini and registry.reg; prints ok, or the first fault\n"
      "with its file and line (exit code 2).");
  checkCmd->add_option("DIR", checkDir, "Folder of the image")->required()->type_name("DIR");

  unitsim::CardOptions card;
  std::string cardDir, cardPackage, cardUpdater, cardLogo, cardBtname, cardBtnameFile, cardSettings,
      cardInstallOs, cardChecksum;
  CLI::App* cardCmd = app.add_subcommand("card", "Lay out the storage card of an image");
  cardCmd->footer(
      "The card is the folder of fs/ that registry.reg names (\"Storage Card\" when it names\n"
      "none); it is made when missing (a card put in). Files go to <card>\\QZGPSINSTALL:\n"
      "  Instar_noauto.exe  the updater: Instar beside this unitsim, or --updater\n"
      "  QQ                 --package\n"
      "  LOGO.bmp           --logo\n"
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
  cardCmd->add_option("DIR", cardDir, "Folder of the image")->required()->type_name("DIR");
  CLI::Option* packageOpt = cardCmd->add_option("--package", cardPackage, "Install package")->type_name("QQ");
  CLI::Option* updaterOpt =
      cardCmd->add_option("--updater", cardUpdater, "Updater program (default: Instar beside unitsim)")
          ->type_name("PROGRAM");
  CLI::Option* noUpdaterOpt = cardCmd->add_flag("--no-updater", card.noUpdater, "Leave the updater out");
  CLI::Option* logoOpt = cardCmd->add_option("--logo", cardLogo, "Boot logo")->type_name("BMP");
  cardCmd->add_flag("--force", card.force,
                    "Place a --logo that is not a BMP all the same (for tests of the unit's refusal)");
  CLI::Option* btnameOpt =
      cardCmd->add_option("--btname", cardBtname, "Bluetooth name (UTF-8 text)")->type_name("TEXT");
  CLI::Option* btnameFileOpt =
      cardCmd->add_option("--btname-file", cardBtnameFile, "BTName.txt to copy as it is")->type_name("F");
  CLI::Option* settingsOpt =
      cardCmd->add_option("--settings", cardSettings, "Settings file (placed twice, see below)")
          ->type_name("FILE");
  CLI::Option* installOsOpt =
      cardCmd->add_option("--install-os", cardInstallOs, "Install-OS.ini")->type_name("FILE");
  CLI::Option* checksumOpt = cardCmd->add_option("--checksum", cardChecksum, "checksum.txt")->type_name("FILE");
  CLI::Option* autoOpt =
      cardCmd->add_flag("--auto", card.autoMarker, "Put AutoUpdateAp.ini beside the updater");
  CLI::Option* noAutoOpt =
      cardCmd->add_flag("--no-auto", card.noAuto, "Remove AutoUpdateAp.ini from beside the updater");
  btnameOpt->excludes(btnameFileOpt);
  updaterOpt->excludes(noUpdaterOpt);
  autoOpt->excludes(noAutoOpt);

  std::string snapshotDir;
  CLI::App* snapshotCmd =
      app.add_subcommand("snapshot", "Record the state of an image, for the report after a boot");
  snapshotCmd->footer(
      "Writes run/snapshot.json: every file and folder of fs/ (size, attributes as the\n"
      "unit sees them, a hash of the content), the files of hw/ and the size of each\n"
      "log in run/.");
  snapshotCmd->add_option("DIR", snapshotDir, "Folder of the image")->required()->type_name("DIR");

  unitsim::ReportOptions report;
  std::string reportDir, reportPng;
  CLI::App* reportCmd = app.add_subcommand("report", "Show what changed on an image since its snapshot");
  reportCmd->footer(
      "Files and folders of fs/ added, replaced (with old and new size), deleted, and\n"
      "whose attributes changed; hw/ files changed; the boot logo now stored, drawn\n"
      "as a PNG (default run/logo.png); every message box since the snapshot with its\n"
      "answer; the debug log's path and line count; how each process ended\n"
      "(run/processes.log, when a boot wrote one).\n"
      "Exit codes: 0 done; 1 a stored logo that cannot be one; 2 bad usage, not an\n"
      "image, no snapshot (run unitsim snapshot DIR, or boot, first), a broken unit.ini\n"
      "or a file that cannot be read or written.");
  reportCmd->add_option("DIR", reportDir, "Folder of the image")->required()->type_name("DIR");
  reportCmd->add_flag("--json", report.json, "Print the report as JSON");
  reportCmd->add_option("--png", reportPng, "Where to draw the logo (default DIR/run/logo.png)")
      ->type_name("FILE");
  reportCmd->add_option("--html", report.html,
                        "Also write the report as one self-contained page: the logo, the dialogs\n"
                        "as shown, the file changes, the message boxes, a timeline of the boot")
      ->type_name("FILE");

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

  unitsim::PlanOptions plan;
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
  planCmd->add_option("DIR", plan.dir, "Folder of the image")->required()->type_name("DIR");
  planCmd->add_flag("--json", plan.json, "Print the plan as JSON");

  unitsim::BootOptions boot;
  double bootScale = 1;
  CLI::App* bootCmd = app.add_subcommand("boot", "Boot an image: shell, QZ_LAUNCHER, the updater; then the report");
  bootCmd->footer(
      "Clears the logs of an earlier boot in run/ (fs/, hw/ and the registry stay), takes\n"
      "the snapshot, starts unitshell and then QZ_LAUNCHER (both from this program's\n"
      "folder) on the image, as the unit does. On a terminal the programs draw the\n"
      "unit's screen on stderr (the dialogs, the progress bar, each message box) and\n"
      "a message box waits for its answer: Enter for the default button. With --yes,\n"
      "or when stdin is not a terminal, every message box is answered at once.\n"
      "The boot is over when the updater has ended and the launcher has hidden its\n"
      "dialog; the unit is then powered off (the resident launcher and the shell are\n"
      "ended), run/processes.log records how each program ended, and the report of\n"
      "unitsim report is printed. A boot not over after --timeout seconds (wall-clock,\n"
      "default 60) is powered off and reported as \"did not finish\" with what was still\n"
      "running and on the screen. Progress lines go to stderr (--quiet: none).\n"
      "The report also lists the package entries not carried out (with the reason),\n"
      "the Bluetooth name written, and what each of the unit's messages means.\n"
      "Exit codes: 0 the boot finished and the unit did all the card asked; 1 it did\n"
      "not (a message box other than \"Update complete,Please restart\", an entry not\n"
      "carried out, the name not written, the updater not started, the boot did not\n"
      "finish); 2 bad usage, a broken image or a file that cannot be written.");
  bootCmd->add_option("DIR", boot.dir, "Folder of the image")->required()->type_name("DIR");
  CLI::Option* scaleOpt =
      bootCmd->add_option("--time-scale", bootScale,
                              "Real seconds per unit second for the programs' waits (UNIT_TIME_SCALE;\n"
                              "0.1: the unit's pauses go ten times faster; default: UNIT_TIME_SCALE or 1)")
          ->type_name("X");
  bootCmd->add_flag("--yes", boot.yes, "Answer every message box at once with its default button");
  bootCmd->add_flag("--json", boot.json, "Print the report as JSON");
  bootCmd->add_flag("--quiet", boot.quiet, "No progress lines on stderr");
  bootCmd->add_option("--timeout", boot.timeout, "Give up on a boot after this long (default 60)")
      ->type_name("SECONDS");
  CLI::Option* guiOpt = bootCmd->add_flag(
      "--gui", boot.gui,
      "Boot the Windows build of the programs under Wine instead, in a Wine desktop of the\n"
      "unit's screen size: the real dialogs and message boxes, on $DISPLAY (a person clicks\n"
      "the message boxes unless --yes) or, without one, on a virtual screen");
  bootCmd->add_option("--screenshot", boot.screenshot,
                      "With --gui: save the screen as FILE-01.png, FILE-02.png, ... at each dialog\n"
                      "change and message box")
      ->type_name("FILE")
      ->needs(guiOpt);
  bootCmd->add_option("--win-bin", boot.winBin,
                      "With --gui: the Windows build's programs (default: build-win32/bin of this\n"
                      "checkout); the card's updater must be that build's Instar.exe")
      ->type_name("DIR")
      ->needs(guiOpt);

  // Help, --version, mistyped commands and usage errors as people know them.
  qzcli::Conventions cli(app, std::string("unitsim ") + QZ_VERSION,
                         {{"new", "init"}, {"create", "init"}, {"make", "init"}, {"start", "boot"},
                                  {"run", "boot"}, {"diff", "report"}, {"status", "report"}, {"validate", "check"},
                                  {"verify", "check"}, {"sdcard", "card"}, {"render", "logo"}},
                         unitsim::kUsage);
  if (const std::optional<int> over = cli.Parse(argc, argv)) return *over;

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
  if (*cardCmd) {
    card.dir = cardDir;
    const std::pair<CLI::Option*, std::pair<const std::string*, std::optional<std::filesystem::path>*>> paths[] = {
        {packageOpt, {&cardPackage, &card.package}},       {updaterOpt, {&cardUpdater, &card.updater}},
        {logoOpt, {&cardLogo, &card.logo}},                {btnameFileOpt, {&cardBtnameFile, &card.btnameFile}},
        {settingsOpt, {&cardSettings, &card.settings}},    {installOsOpt, {&cardInstallOs, &card.installOs}},
        {checksumOpt, {&cardChecksum, &card.checksum}}};
    for (const auto& [option, value] : paths)
      if (*option) *value.second = *value.first;
    if (*btnameOpt) card.btname = cardBtname;
    return unitsim::Card(card);
  }
  if (*planCmd) return unitsim::Plan(plan);
  if (*bootCmd) {
    if (*scaleOpt) boot.timeScale = bootScale;
    return unitsim::Boot(boot);
  }
  if (*snapshotCmd) return unitsim::SnapshotCommand(snapshotDir, std::cout, std::cerr);
  if (*reportCmd) {
    report.dir = reportDir;
    report.png = reportPng;
    return unitsim::ReportCommand(report, std::cout, std::cerr);
  }
  if (*dsk9Cmd)
    return unitsim::Dsk9(dsk9Dir, *chainOpt ? std::optional<std::string>(dsk9Chain) : std::nullopt);
  return unitsim::Check(checkDir);
}

int main(int argc, char** argv) {
  tools::PrepareOutput();
  return tools::FinishOutput("unitsim", Run(argc, argv));
}
