// verify.cpp - `qzpkg verify`: every payload's bounds and checksum, the
// manifest's load and length limit, TOTAL against the entries the unit
// counts, and the lint of check.h; one line per problem, naming the entry.
// --json gives the same as data, with the word sum and a SHA-256 of every
// payload (computed in the same pass over the file).
//
// Exit codes: 0 no problem, 1 problems found, 2 usage or I/O.
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "qzpkg/check.h"
#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "open_package.h"
#include "qzpkg/package_format.h"
#include "qzpkg/reader.h"
#include "qzpkg/report.h"
#include "common/scramble_option.h"

namespace qzpkg {

namespace {

// The package's bytes, each read counted on the progress bar.
class CountedBytes : public ByteSource {
 public:
  CountedBytes(const ByteSource& bytes, tools::Progress& progress) : bytes_(bytes), progress_(progress) {}
  std::int64_t Size() const override { return bytes_.Size(); }
  std::int64_t ReadAt(std::int64_t at, std::span<unsigned char> out) const override {
    const std::int64_t n = bytes_.ReadAt(at, out);
    if (n > 0) progress_.Add(static_cast<std::uint64_t>(n));
    return n;
  }
  const std::string& Name() const override { return bytes_.Name(); }

 private:
  const ByteSource& bytes_;
  tools::Progress& progress_;
};

}  // namespace

int Verify(const VerifyOptions& o) {
  const OpenedPackage opened = OpenPackage(o.package, o.scramble, "verify", o.json);
  if (opened.exitCode != 0) return opened.exitCode;
  std::vector<unsigned char> buffer(kCopyBuffer);
  // The payload area is what takes long: the bar follows the reads there.
  const std::int64_t area = opened.bytes->Size() - opened.package->baseOffset;
  tools::Progress progress("qzpkg verify", area > 0 ? static_cast<std::uint64_t>(area) : 0);
  const CountedBytes counted(*opened.bytes, progress);
  const CheckResult result =
      CheckPackage(counted, *opened.package, opened.plan ? &*opened.plan : nullptr, o.json, buffer);
  progress.Done();
  if (result.ioError) {
    std::cerr << "qzpkg verify: " << result.ioMessage << '\n';
    return tools::kUsage;
  }
  const Reading reading = opened.AsReading();
  const std::string out = o.json ? VerifyJson(reading, result).dump(2, ' ', false, Json::error_handler_t::replace) + "\n"
                                 : VerifyText(reading, result);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return result.problems.empty() ? tools::kOk : tools::kProblem;
}

tools::Command AddVerifyCommand(CLI::App& app) {
  struct Given {
    VerifyOptions options;
    std::string scramble;
    CLI::Option* scrambleOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* cmd = app.add_subcommand("verify", "Check a package before a unit is touched");
  cmd->footer(
      "Checks every payload's bounds and checksum (HJY), the manifest's length limit and\n"
      "well-formedness, TOTAL against the entries the unit counts, and lints: two entries\n"
      "for one unit path (letter case aside), payloads that overlap or run past the end,\n"
      "negative LEN/OFFSET, \"..\", drive letters, characters Windows forbids, entries\n"
      "the unit passes over (CLASS not \"FILE\", groups not named \"RQ\"). One line per\n"
      "problem naming the entry; exit code 1 when there is any. --json adds the word sum\n"
      "and a SHA-256 of every payload.");
  cmd->add_option("QQ", g->options.package, "Package")->required()->type_name("QQ");
  cmd->add_flag("--json", g->options.json, "Print JSON, with a SHA-256 of every payload");
  g->scrambleOpt = cmd->add_option("--scramble", g->scramble, ReadScrambleHelp())->type_name("N|auto");
  return {cmd, [g] {
            const auto scramble =
                tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, true, "qzpkg verify");
            if (!scramble) return tools::kUsage;
            g->options.scramble = *scramble;
            return Verify(g->options);
          }};
}

}  // namespace qzpkg
