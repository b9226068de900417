// report_command.cpp - unitsim snapshot and unitsim report (report.h).
#include <iostream>
#include <memory>
#include <ostream>

#include "commands.h"
#include "report_parts.h"

namespace fs = std::filesystem;

namespace unitsim {

using namespace report_parts;

// ---- the two commands -------------------------------------------------------------------------

int SnapshotCommand(const fs::path& dir, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  // With an error code passed in, a folder that cannot be examined gives false instead of an
  // exception, and ends in the same message as a missing one.
  if (!fs::is_directory(dir / "fs", ec)) {
    err << "unitsim snapshot: " << dir.string() << ": not a unit image (no fs/ folder)\n";
    return tools::kBrokenImage;
  }
  Snapshot s;
  std::string error = TakeSnapshot(dir, s);
  // Saves only a snapshot that was taken without error; both steps share one error text and one
  // exit code.
  if (error.empty()) error = SaveSnapshot(dir, s);
  if (!error.empty()) {
    err << "unitsim snapshot: " << error << "\n";
    return tools::kUsage;
  }
  size_t files = 0, folders = 0;
  std::uint64_t bytes = 0;
  // Folders are counted but add no bytes, so the total printed is that of the file sizes in fs/
  // alone.
  for (const EntryState& e : s.fs) {
    if (e.folder) {
      ++folders;
    } else {
      ++files;
      bytes += e.size;
    }
  }
  out << "snapshot of " << dir.string() << " in " << (dir / kSnapshotFile).string() << ": fs/ " << files
      << (files == 1 ? " file" : " files") << " (" << Bytes(bytes) << ") in " << folders
      << (folders == 1 ? " folder" : " folders") << ", hw/ " << s.hw.size()
      << (s.hw.size() == 1 ? " file" : " files") << ", " << s.runLogs.size() << (s.runLogs.size() == 1 ? " log" : " logs") << " in run/\n";
  return tools::kOk;
}

// Two kinds of failure are kept apart: a text in error means there is no report to print, while a
// bad code with an empty error still prints the report and then returns that code.
int ReportCommand(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  Report report;
  std::string error;
  int code = MakeReport(options.dir, options.png, report, error);
  if (!error.empty()) {
    err << "unitsim report: " << error << "\n";
    return code;
  }
  // The page is written before anything goes to out, so a failed write leaves the output empty.
  if (!options.html.empty() && !WriteReportHtml(report, options.html, error)) {
    err << "unitsim report: " << error << "\n";
    return tools::kUsage;
  }
  out << (options.json ? FormatReportJson(report) : FormatReportText(report));
  // With error empty, the reason for a bad code is the logo's own text. With --json the line is
  // left out, and the exit code still tells of the problem.
  if (code != tools::kOk && !options.json) err << "unitsim report: " << report.logo.what << "\n";
  return code;
}

tools::Command AddSnapshotCommand(CLI::App& app) {
  // CLI11 keeps a reference to the string and fills it while parsing, after this function has
  // returned. The shared pointer copied into the callback keeps the string alive until then.
  const auto dir = std::make_shared<std::string>();
  CLI::App* snapshotCmd = app.add_subcommand("snapshot", "Record the state of an image, for the report after a boot");
  snapshotCmd->footer(
      "Writes run/snapshot.json: every file and folder of fs/ (size, attributes as the\n"
      "unit sees them, a hash of the content), the files of hw/ and the size of each\n"
      "log in run/.");
  snapshotCmd->add_option("DIR", *dir, "Folder of the image")->required()->type_name("DIR");
  return {snapshotCmd, [dir] { return SnapshotCommand(*dir, std::cout, std::cerr); }};
}

tools::Command AddReportCommand(CLI::App& app) {
  // The options and the plain strings for DIR and --png live together in one shared block, for the
  // same lifetime reason as in AddSnapshotCommand.
  struct Given {
    ReportOptions report;
    std::string dir, png;
  };
  const auto g = std::make_shared<Given>();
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
  reportCmd->add_option("DIR", g->dir, "Folder of the image")->required()->type_name("DIR");
  reportCmd->add_flag("--json", g->report.json, "Print the report as JSON");
  reportCmd->add_option("--png", g->png, "Where to draw the logo (default DIR/run/logo.png)")->type_name("FILE");
  reportCmd
      ->add_option("--html", g->report.html,
                   "Also write the report as one self-contained page: the logo, the dialogs\n"
                   "as shown, the file changes, the message boxes, a timeline of the boot")
      ->type_name("FILE");
  // The two paths are copied here, not above, because the strings are still empty until the
  // command line is parsed. Without --png the path stays empty, and MakeReport then picks its
  // default.
  return {reportCmd, [g] {
            g->report.dir = g->dir;
            g->report.png = g->png;
            return ReportCommand(g->report, std::cout, std::cerr);
          }};
}

}  // namespace unitsim
