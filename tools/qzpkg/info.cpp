// info.cpp - `qzpkg info`: the package as the unit will carry it out, read
// with the unit's own parser and rules (reader.h): TOTAL, every child of the
// root (carried out or passed over, and why), every entry of an "RQ" group
// with its kind, FILE_PATH, unit path, LEN, OFFSET and HJY.
//
// Exit codes: 0 the unit carries the package out, 1 the unit refuses it
// (length word above 1,000,000, manifest not well formed), 2 usage or I/O.
// Payloads that run past the end of the file (a package cut short) are
// named on standard error; whether their sums then fail is verify's to say.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "open_package.h"
#include "qzpkg/report.h"
#include "common/scramble_option.h"

namespace qzpkg {

int Info(const InfoOptions& o) {
  const OpenedPackage opened = OpenPackage(o.package, o.scramble, "info", o.json);
  if (opened.exitCode != 0) return opened.exitCode;
  const Reading reading = opened.AsReading();
  const std::string out =
      o.json ? InfoJson(reading).dump(2, ' ', false, Json::error_handler_t::replace) + "\n" : InfoText(reading);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (opened.package->refusal != Refusal::None) return tools::kProblem;
  // A package cut short (a copy that stopped early) reads like a whole one
  // up to its payloads: say so, without reading them (verify does).
  if (!opened.plan) return tools::kOk;
  const LoadedPackage& pkg = *opened.package;
  int past = 0;
  std::int64_t furthest = 0;
  for (const Entry* e : EntriesOf(*opened.plan)) {
    if (e->kind != EntryKind::InstallFile || e->special == Special::NeverInstalled || e->len <= 0) continue;
    const std::int64_t end = pkg.baseOffset + std::int64_t{e->offset} + e->len;
    if (end > pkg.fileSize) {
      ++past;
      furthest = std::max(furthest, end);
    }
  }
  if (past == 0) return tools::kOk;
  std::cerr << "qzpkg info: " << pkg.name << ": " << past << (past == 1 ? " payload runs" : " payloads run")
            << " past the end of the file (" << pkg.fileSize << " bytes; they reach byte " << furthest
            << "): is the package cut short? The unit cannot read such a payload: it shows \"123: file not open "
               "!error: sdrwerwef7870 \" and keeps the old file (qzpkg verify lists them).\n";
  return tools::kOk;
}

tools::Command AddInfoCommand(CLI::App& app) {
  struct Given {
    InfoOptions options;
    std::string scramble;
    CLI::Option* scrambleOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* cmd = app.add_subcommand("info", "Show what the unit will do with a package");
  cmd->footer(
      "Reads the package with the unit's own parser and rules: TOTAL, every child of the\n"
      "root (carried out when its NAME is \"RQ\", else passed over), and every entry of\n"
      "an RQ group in order: its kind (install file, delete file, delete folder, create\n"
      "folder, passed over), FILE_PATH as written, the unit path after \"d:\\ROOT\\\" -> \"\\\"\n"
      "(lower-cased for installs, as the unit writes them), LEN, OFFSET and HJY.\n"
      "Exit code 1 when the unit would refuse the package (length word above 1000000,\n"
      "manifest not well formed).");
  cmd->add_option("QQ", g->options.package, "Package")->required()->type_name("QQ");
  cmd->add_flag("--json", g->options.json, "Print JSON instead of text");
  g->scrambleOpt = cmd->add_option("--scramble", g->scramble, ReadScrambleHelp())->type_name("N|auto");
  return {cmd, [g] {
            const auto scramble =
                tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, true, "qzpkg info");
            if (!scramble) return tools::kUsage;
            g->options.scramble = *scramble;
            return Info(g->options);
          }};
}

}  // namespace qzpkg
