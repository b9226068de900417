// list.cpp - `qzpkg list`: the unit paths a package acts on, one per line,
// in the order the unit carries them out (like `tar -t`). `--long` adds the
// kind of each entry and the size of each file, and also shows the entries
// the unit passes over.
//
// The paths are the unit's own: after "d:\ROOT\" becomes "\", lower-cased
// for installs as the unit writes them (reader.h).
//
// Exit codes: 0 listed, 1 the unit refuses the package (nothing is listed),
// 2 usage or I/O.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "open_package.h"
#include "qzpkg/report.h"
#include "common/scramble_option.h"

namespace qzpkg {

int List(const ListOptions& o) {
  const OpenedPackage opened = OpenPackage(o.package, o.scramble, "list", false);
  if (opened.exitCode != 0) return opened.exitCode;
  if (!opened.plan) {
    std::fprintf(stderr, "qzpkg list: %s: the unit refuses the package: %s\n", o.package.string().c_str(),
                 opened.package->unitMessage.c_str());
    return tools::kProblem;
  }
  std::string out;
  for (const Entry* e : EntriesOf(*opened.plan)) {
    if (!o.longFormat) {
      if (e->kind != EntryKind::PassedOver) out += Utf8(e->unitPath) + "\n";
      continue;
    }
    char size[32] = "-";
    if (e->kind == EntryKind::InstallFile) std::snprintf(size, sizeof size, "%" PRId32, e->len);
    char line[64];
    std::snprintf(line, sizeof line, "%-14s %12s  ", KindText(e->kind), size);
    out += line;
    out += Utf8(e->kind == EntryKind::PassedOver ? e->filePath : e->unitPath);
    if (e->special != Special::None) out += std::string("  (") + SpecialText(e->special) + ")";
    out += "\n";
  }
  // A listing cut short by a full disk or a closed pipe is not a listing.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("qzpkg list: standard output");
    return tools::kUsage;
  }
  return tools::kOk;
}

tools::Command AddListCommand(CLI::App& app) {
  struct Given {
    ListOptions options;
    std::string scramble;
    CLI::Option* scrambleOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* cmd = app.add_subcommand("list", "List the unit paths a package acts on");
  cmd->footer(
      "One unit path per line, in the order the unit carries the entries out (installs\n"
      "lower-cased, as the unit writes them). --long adds the kind of each entry and the\n"
      "size of each file, and shows the entries the unit passes over.\n"
      "Exit code 1 when the unit would refuse the package.");
  cmd->add_option("QQ", g->options.package, "Package")->required()->type_name("QQ");
  cmd->add_flag("-l,--long", g->options.longFormat, "Kind and size of every entry");
  g->scrambleOpt = cmd->add_option("--scramble", g->scramble, ReadScrambleHelp())->type_name("N|auto");
  return {cmd, [g] {
            const auto scramble =
                tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, true, "qzpkg list");
            if (!scramble) return tools::kUsage;
            g->options.scramble = *scramble;
            return List(g->options);
          }};
}

}  // namespace qzpkg
