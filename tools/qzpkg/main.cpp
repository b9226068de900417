// qzpkg - builds and inspects install packages of the head unit.
//
//   qzpkg xml FILE [--offset N --size N] [--scramble N] [--index]
//   qzpkg build TREE -o QQ [--delete PATH]... [--delete-dir PATH]... [--mkdir PATH]...
//               [--total N] [--scramble N] [--force]
//   qzpkg build --list FILE -o QQ [--scramble N] [--force]
//   qzpkg manifest QQ [--scramble N|auto]
//   qzpkg extract QQ -C DIR [--scramble N|auto]
//   qzpkg info QQ [--json] [--scramble N|auto]
//   qzpkg verify QQ [--json] [--scramble N|auto]
//   qzpkg list QQ [--long] [--scramble N|auto]
//   qzpkg diff A.QQ B.QQ [--scramble N|auto]
//   qzpkg help [COMMAND]
//
// Each command's file adds its options and what it runs (Add...Command in
// xml.cpp, build.cpp, ...); this is the list of them. help, --version,
// mistyped commands and usage errors follow the tools' shared conventions
// (tools/common/cli.h).
//
// Exit codes (exit_codes.h): 0 done (xml: well formed), 1 the unit will fail
// (build: refused; info: the unit would refuse the package; verify: problems
// found; xml: not well formed), 2 bad usage, a file that cannot be read, or
// output that cannot be written.
#include <CLI/CLI.hpp>

#include "common/cli.h"

#include <string>

#include "commands.h"
#include "common/exit_codes.h"
#include "common/output.h"

int Run(int argc, char** argv) {
  CLI::App app{"Builds and inspects install packages of the head unit.", "qzpkg"};
  app.require_subcommand(1);
  app.footer(tools::kExitCodesHelp);
  const std::vector<tools::Command> commands = {qzpkg::AddXmlCommand(app),      qzpkg::AddBuildCommand(app),
                                                qzpkg::AddManifestCommand(app), qzpkg::AddExtractCommand(app),
                                                qzpkg::AddInfoCommand(app),     qzpkg::AddVerifyCommand(app),
                                                qzpkg::AddListCommand(app),     qzpkg::AddDiffCommand(app)};

  // Help, --version, mistyped commands and usage errors as people know them.
  tools::Conventions cli(app, std::string("qzpkg ") + QZ_VERSION,
                         {{"inspect", "info"},
                          {"show", "info"},
                          {"ls", "list"},
                          {"compare", "diff"},
                          {"check", "verify"},
                          {"validate", "verify"},
                          {"test", "verify"},
                          {"unpack", "extract"},
                          {"x", "extract"},
                          {"create", "build"},
                          {"pack", "build"},
                          {"make", "build"},
                          {"cat", "manifest"},
                          {"dump", "manifest"}},
                         tools::kUsage);
  return cli.Run(argc, argv, commands);
}

int main(int argc, char** argv) {
  tools::PrepareOutput();
  return tools::FinishOutput("qzpkg", Run(argc, argv));
}
