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
//   unitsim matrix [CARD OPTIONS | --from-image DIR] [--platform LIST|all] [--screen LIST]
//                  [--card-folder LIST] [--variants FILE] [--jobs N] [--json] [--html FILE]
//                  [--keep] [--out DIR] [--time-scale X] [--timeout SECONDS]
//   unitsim help [COMMAND]
//
// Each command's file adds its options and what it runs (Add...Command in
// init.cpp, check.cpp, ...); this is the list of them. help, --version,
// mistyped commands and usage errors follow the tools' shared conventions
// (tools/common/cli.h).
//
// Exit codes (exit_codes.h): 0 done, 1 the unit failed or will fail (plan,
// boot), 2 bad usage, a broken unit image, or a file that cannot be read or
// written (standard output included).
#include <CLI/CLI.hpp>

#include "common/cli.h"

#include <string>

#include "commands.h"
#include "common/exit_codes.h"
#include "common/output.h"
#include "unitsim/report.h"

int Run(int argc, char** argv) {
  CLI::App app{"Makes and checks unit images of the simulated head unit, lays out their storage\n"
               "card and reports what a boot changed.",
               "unitsim"};
  app.require_subcommand(1);
  app.footer(tools::kExitCodesHelp);
  const std::vector<tools::Command> commands = {
      unitsim::AddInitCommand(app),     unitsim::AddCheckCommand(app),  unitsim::AddCardCommand(app),
      unitsim::AddSnapshotCommand(app), unitsim::AddReportCommand(app), unitsim::AddDsk9Command(app),
      unitsim::AddLogoCommand(app),     unitsim::AddPlanCommand(app),   unitsim::AddBootCommand(app),
      unitsim::AddMatrixCommand(app)};

  // Help, --version, mistyped commands and usage errors as people know them.
  tools::Conventions cli(app, std::string("unitsim ") + QZ_VERSION,
                         {{"new", "init"},
                          {"create", "init"},
                          {"make", "init"},
                          {"start", "boot"},
                          {"run", "boot"},
                          {"diff", "report"},
                          {"status", "report"},
                          {"validate", "check"},
                          {"verify", "check"},
                          {"sdcard", "card"},
                          {"render", "logo"},
                          {"variants", "matrix"}},
                         tools::kUsage);
  return cli.Run(argc, argv, commands);
}

int main(int argc, char** argv) {
  tools::PrepareOutput();
  return tools::FinishOutput("unitsim", Run(argc, argv));
}
