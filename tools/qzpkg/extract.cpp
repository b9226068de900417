// extract.cpp - `qzpkg extract`: writes every payload file of a package under
// a host folder by its unit path, and checks each against its HJY.
//
// The files are the install entries of the unit's own walk (reader.h):
// children of "RQ" groups with CLASS "FILE", FILE_FLAG 1 and DELETE other
// than 1; "d:\ROOT\" becomes "\". They are written in the letter case of the
// manifest. A path that could leave the folder (".", "..", a drive, a link
// already in the folder) is refused, never followed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ce/text.h"
#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "open_package.h"
#include "common/output.h"
#include "qzpkg/package_format.h"
#include "common/scramble_option.h"

namespace qzpkg {

namespace fs = std::filesystem;

namespace {

// The host path under `dir` for a unit path, or "" with `problem` set.
fs::path HostPath(const fs::path& dir, std::u16string_view unitPath, std::string& problem) {
  // The path is rebuilt from checked parts and never taken whole from the manifest. Both slash
  // characters separate parts, so neither can slip through inside a name.
  fs::path out = dir;
  std::u16string part;
  bool any = false;
  // The index runs one past the end so that the last part is closed like the others: "\app\a.dll"
  // has 10 characters, adds "app" at index 4 and "a.dll" at index 10.
  for (std::size_t i = 0; i <= unitPath.size(); ++i) {
    if (i < unitPath.size() && unitPath[i] != u'\\' && unitPath[i] != u'/') {
      part += unitPath[i];
      continue;
    }
    // A leading or doubled separator gives an empty part, which is skipped, so the path cannot
    // become absolute on the host.
    if (part.empty()) continue;
    problem = NameProblem(part);
    if (!problem.empty()) return {};
    out /= ce::ToUtf8(part);
    // Tested after each part, so a link at any level below the given folder stops the walk, not
    // just one at the last name. The given folder itself is not tested.
    if (fs::is_symlink(out)) {
      problem = "a link in the way (" + out.string() + ")";
      return {};
    }
    any = true;
    part.clear();
  }
  if (!any) problem = "names no file";
  return any ? out : fs::path{};
}

}  // namespace

// A bad entry is reported and counted while the rest still gets written; a failed read or write
// ends the run at once, and files finished before it stay.
int Extract(const ExtractOptions& o) {
  const OpenedPackage opened = OpenPackage(o.package, o.scramble, "extract", false);
  if (opened.exitCode != 0) return opened.exitCode;
  const LoadedPackage& pkg = *opened.package;
  const std::string name = pkg.name;
  // Both refusals must return before the entries are walked, since a refused package has no plan
  // to dereference.
  if (pkg.refusal == Refusal::LengthTooLarge) {
    std::cerr << "qzpkg extract: " << name << ": manifest length " << pkg.length
              << " is above 1000000 (wrong --scramble, or not a package)\n";
    return tools::kProblem;
  }
  if (pkg.refusal == Refusal::NotLoaded) {
    std::cerr << "qzpkg extract: " << name << ": the manifest is not well formed: " << pkg.parserMessage << '\n';
    return tools::kProblem;
  }
  std::error_code ec;
  fs::create_directories(o.dir, ec);
  // The folder's existence decides, not the error code, which only adds the reason to the message.
  if (!fs::is_directory(o.dir)) {
    std::cerr << "qzpkg extract: " << o.dir.string() << ": cannot make the folder"
              << (ec ? ": " + ec.message() : std::string()) << '\n';
    return tools::kUsage;
  }

  std::vector<unsigned char> buffer(kCopyBuffer);
  int problems = 0, written = 0;
  std::uint64_t payloadBytes = 0;
  // A negative LEN would turn into a huge unsigned number here, so only positive ones count
  // towards the progress total. Entries refused later are included in it.
  for (const Entry* e : EntriesOf(*opened.plan))
    if (e->kind == EntryKind::InstallFile && e->len > 0) payloadBytes += static_cast<std::uint64_t>(e->len);
  tools::Progress progress("qzpkg extract", payloadBytes);
  const auto problem = [&](const std::u16string& path, const std::string& what) {
    std::cerr << "qzpkg extract: " << ce::ToUtf8(path) << ": " << what << '\n';
    ++problems;
  };
  for (const Entry* e : EntriesOf(*opened.plan)) {
    if (e->kind != EntryKind::InstallFile) continue;
    // The folder path keeps the manifest's letter case; an install's unit path is already
    // lower-cased.
    const std::u16string& unitPath = e->folderPath;
    const std::int64_t len = e->len;
    const std::int64_t offset = e->offset;
    std::string why;
    const fs::path target = HostPath(o.dir, unitPath, why);
    if (target.empty()) {
      problem(unitPath, "refused: " + why);
      continue;
    }
    // Computed in 64 bits so that large manifest values cannot wrap before the range checks. With
    // L 1000 the base is 3017, so OFFSET 20 lies at 3037, and LEN 10 needs a package of at least
    // 3047 bytes.
    const std::int64_t position = pkg.baseOffset + offset;
    if (len < 0 || offset < 0 || position > kMaxPosition) {
      problem(unitPath, "LEN " + std::to_string(len) + " or OFFSET " + std::to_string(offset) + " out of range");
      continue;
    }
    if (position + len > pkg.fileSize) {
      problem(unitPath, "payload at " + std::to_string(position) + " with " + std::to_string(len) +
                            " bytes runs past the end of the package (" + std::to_string(pkg.fileSize) + " bytes)");
      continue;
    }
    // Folders are made only once the entry has passed its checks, so a refused one leaves none
    // behind.
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      std::cerr << "qzpkg extract: " << target.parent_path().string() << ": cannot make the folder: " << ec.message()
                << '\n';
      return tools::kUsage;
    }
    // Written beside its name and renamed when whole: a full disk leaves
    // no cut file behind.
    tools::SafeFile out(target);
    if (!out.Open()) {
      std::cerr << "qzpkg extract: " << out.Error() << '\n';
      return tools::kUsage;
    }
    WordSum sum;
    // A payload of 2,500,000 bytes takes three rounds: 1,048,576 twice, then 402,848. With LEN 0
    // the loop is skipped and an empty file is committed.
    for (std::int64_t at = position; at < position + len;) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(position + len - at, kCopyBuffer));
      const std::span<unsigned char> chunk(buffer.data(), want);
      if (opened.bytes->ReadAt(at, chunk) != static_cast<std::int64_t>(want)) {
        std::cerr << "qzpkg extract: " << name << ": cannot read: " << std::strerror(errno) << '\n';
        return tools::kUsage;
      }
      // Done in place and before the next two steps, because HJY covers the plain bytes and the
      // file must hold them too.
      Unscramble(chunk, pkg.scramble);
      sum.Add(chunk);
      if (!out.Write(chunk.data(), want)) {
        std::cerr << "qzpkg extract: " << out.Error() << '\n';
        return tools::kUsage;
      }
      at += static_cast<std::int64_t>(want);
      progress.Add(want);
    }
    if (!out.Commit()) {
      std::cerr << "qzpkg extract: " << out.Error() << '\n';
      return tools::kUsage;
    }
    ++written;
    // Compared after the commit, so a file with a wrong sum stays on disk and counts both as
    // written and as a problem.
    if (sum.Value() != e->hjy)
      problem(unitPath, "checksum mismatch: HJY " + Hex8(e->hjy) + " in the manifest, the payload sums to " +
                            Hex8(sum.Value()));
  }
  progress.Done();
  std::cout << tools::Count(written, "file", "files") << " written to " << o.dir.string();
  if (problems != 0) std::cout << ", " << tools::Count(problems, "problem", "problems");
  std::cout << '\n';
  return problems == 0 ? tools::kOk : tools::kProblem;
}

tools::Command AddExtractCommand(CLI::App& app) {
  struct Given {
    ExtractOptions options;
    std::string scramble;
    CLI::Option* scrambleOpt = nullptr;
  };
  // The options are bound to fields of this object and filled in during parsing, after this
  // function has returned; the shared pointer held by the returned callback keeps them alive.
  const auto g = std::make_shared<Given>();
  CLI::App* cmd = app.add_subcommand("extract", "Write a package's files under a folder");
  cmd->footer("Every file is checked against its HJY; a mismatch gives exit code 1.");
  cmd->add_option("QQ", g->options.package, "Package")->required()->type_name("QQ");
  cmd->add_option("-C,--directory", g->options.dir, "Folder to write under")->required()->type_name("DIR");
  g->scrambleOpt = cmd->add_option("--scramble", g->scramble, ReadScrambleHelp())->type_name("N|auto");
  return {cmd, [g] {
            // The option's count tells a missing --scramble from one that was given, which the
            // text alone could not.
            const auto scramble =
                tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, true, "qzpkg extract");
            if (!scramble) return tools::kUsage;
            g->options.scramble = *scramble;
            return Extract(g->options);
          }};
}

}  // namespace qzpkg
