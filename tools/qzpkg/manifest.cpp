// manifest.cpp - `qzpkg manifest`: the manifest text of a package, taken out
// of its scrambled slice and converted from code page 936 to UTF-8. It is
// printed whether or not the unit could load it: that is when it is needed.
#include <cstdio>
#include <iostream>
#include <memory>

#include "ce/text.h"
#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "open_package.h"
#include "common/scramble_option.h"

namespace qzpkg {

int Manifest(const ManifestOptions& o) {
  const OpenedPackage opened = OpenPackage(o.package, o.scramble, "manifest", false);
  if (opened.exitCode != 0) return opened.exitCode;
  const LoadedPackage& p = *opened.package;
  if (p.refusal == Refusal::LengthTooLarge) {
    std::cerr << "qzpkg manifest: " << p.name << ": manifest length " << p.length
              << " is above 1000000 (wrong --scramble, or not a package)\n";
    return tools::kProblem;
  }
  if (p.manifestRead < p.length) {
    std::cerr << "qzpkg manifest: " << p.name << ": the manifest of " << p.length
              << " bytes runs past the end of the file\n";
    return tools::kProblem;
  }
  const std::string text = ce::ToUtf8(ce::GbkToUtf16(p.plain));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return tools::kOk;
}

tools::Command AddManifestCommand(CLI::App& app) {
  struct Given {
    ManifestOptions options;
    std::string scramble;
    CLI::Option* scrambleOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* cmd = app.add_subcommand("manifest", "Print a package's manifest in UTF-8");
  cmd->add_option("QQ", g->options.package, "Package")->required()->type_name("QQ");
  g->scrambleOpt = cmd->add_option("--scramble", g->scramble, ReadScrambleHelp())->type_name("N|auto");
  return {cmd, [g] {
            const auto scramble = tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, true,
                                                       "qzpkg manifest");
            if (!scramble) return tools::kUsage;
            g->options.scramble = *scramble;
            return Manifest(g->options);
          }};
}

}  // namespace qzpkg
