// report.cpp - the report of what a boot did to a unit image (report.h):
// making it. Its parts are report_parts.h's (comparing entries, reading the
// logs, text, JSON, the commands).
#include <algorithm>

#include "commands.h"
#include "core/image.h"
#include "report_parts.h"
#include "sim/profile.h"
#include "stored_logo.h"

namespace fs = std::filesystem;

namespace unitsim {

using namespace report_parts;

namespace {

// Whatever is not one of the four known states falls through to kUnknown, the status MakeReport
// also sets itself when the platform kind cannot be told.
LogoReport::Status LogoStatus(StoredLogo::Status s) {
  switch (s) {
    case StoredLogo::Status::kDrawn: return LogoReport::Status::kDrawn;
    case StoredLogo::Status::kNone: return LogoReport::Status::kNone;
    case StoredLogo::Status::kBroken: return LogoReport::Status::kBroken;
    case StoredLogo::Status::kIoError: return LogoReport::Status::kError;
  }
  return LogoReport::Status::kUnknown;
}

}  // namespace

// ---- making the report -------------------------------------------------------------

int MakeReport(const fs::path& imageDir, const fs::path& pngOption, Report& report, std::string& error) {
  // Clears what an earlier call left in the report. Each early return below leaves it only partly
  // filled, so a caller has to look at the code before using it.
  report = Report{};
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as no folder instead of
  // throwing.
  if (!fs::is_directory(imageDir / "fs", ec)) {
    error = imageDir.string() + ": not a unit image (no fs/ folder)";
    return tools::kBrokenImage;
  }
  const fs::path image = fs::absolute(imageDir, ec).lexically_normal();
  report.image = image;

  Snapshot before;
  bool missing = false;
  // Two separate failures: a returned text means the snapshot could not be loaded, while the
  // missing flag means there is none yet, and each gets its own advice.
  if (std::string e = LoadSnapshot(image, before, missing); !e.empty()) {
    error = e + "; take a new one with: unitsim snapshot " + imageDir.string();
    return tools::kBrokenImage;
  }
  if (missing) {
    error = imageDir.string() + ": no snapshot (" + kSnapshotFile + "): run unitsim snapshot " +
            imageDir.string() + " (or boot) first";
    return tools::kBrokenImage;
  }
  report.taken = before.taken;
  Snapshot now;
  // Only the files the comparison looks into are read: one that came
  // with the boot, or whose size moved, is told without its bytes.
  if (std::string e = TakeSnapshot(image, now, &before, Hashing::kForComparison); !e.empty()) {
    error = e;
    return tools::kUsage;
  }
  // Both lists hold changes only, in the order of their folded paths. The hw list has to be filled
  // before the logo step, which searches it.
  report.fs = CompareEntries(before.fs, now.fs);
  report.hw = CompareEntries(before.hw, now.hw);

  // Trouble with the logo does not end the report: its code is kept here and returned after the
  // logs are read. A log that fails to read returns its own code instead.
  int code = tools::kOk;
  // The logo, by the platform kind of unit.ini.
  const fs::path png = pngOption.empty() ? image / "run" / "logo.png" : fs::absolute(pngOption, ec);
  try {
    ce::host::SetUnitRoot(image);
    const ce::sim::Profile& profile = ce::sim::GetProfile();
    StoredLogo logo = DrawStoredLogo(image, profile, std::nullopt, png);
    report.logo.status = LogoStatus(logo.status);
    report.logo.kind = logo.kind;
    report.logo.file = LogoFileOf(logo.kind);
    report.logo.what = logo.what;
    report.logo.width = logo.width;
    report.logo.height = logo.height;
    // Set for a drawn logo only, so the report never names a picture this run did not make.
    if (logo.status == StoredLogo::Status::kDrawn) report.logo.png = png;
    // Any kind of change to the logo's file counts, even one of attributes alone.
    report.logo.changed = std::any_of(report.hw.begin(), report.hw.end(),
                                      [&](const FsChange& c) { return c.path == report.logo.file; });
    if (logo.status == StoredLogo::Status::kBroken) code = tools::kProblem;
    if (logo.status == StoredLogo::Status::kIoError) code = tools::kUsage;
  } catch (const ce::host::ImageError& e) {
    report.logo.status = LogoReport::Status::kUnknown;
    report.logo.what = std::string("the platform kind is not known: ") + e.what();
    code = tools::kBrokenImage;
  }

  LogPiece ui, debug, processes;
  const std::pair<const char*, LogPiece*> logs[] = {{"ui.log", &ui}, {"debug.log", &debug}, {"processes.log", &processes}};
  for (const auto& [name, piece] : logs)
    if (int rc = ReadLog(image, before, name, *piece, report, error); rc != tools::kOk) return rc;
  report.messageBoxes = ReadMessageBoxes(ui.New());
  report.debugLog = image / "run" / "debug.log";
  report.debugLogPresent = debug.present;
  report.debugLines = CountLines(debug.all);
  report.debugLinesSince = CountLines(debug.New());
  report.processesLogPresent = processes.present;
  // The lines ahead of the snapshot's mark are counted so that the new ones keep their numbers in
  // the whole file: with 40 before it, numbering starts at 41.
  const std::uint64_t linesBefore = CountLines(std::string_view(processes.all).substr(0, processes.since));
  report.processes = ReadProcesses(processes.New(), report.notes, static_cast<int>(linesBefore) + 1);
  return code;
}

}  // namespace unitsim
