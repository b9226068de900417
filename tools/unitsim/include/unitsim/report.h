// report.h - what a boot did to a unit image: the differences from the
// snapshot taken before it (snapshot.h), the logo now stored, the message
// boxes shown, the debug log and the end of each process.
//
// Sources, each read from where it stood at the snapshot:
//   fs/, hw/            compared entry by entry with the snapshot
//   run/ui.log          the message box lines
//                         messagebox "<caption>" "<text>" icon <icon> [buttons <set>] shown
//                         messagebox "<caption>" "<text>" answered <id>
//   run/debug.log       counted in lines
//   run/processes.log   one line per process the boot saw end or left running:
//                         <program> <pid> exit <code> | killed | running
//                       (the last line of a pid wins; no file: nothing reported)
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command.h"
#include "unitsim/snapshot.h"

namespace unitsim {

struct FsChange {
  enum class Kind { kAdded, kReplaced, kDeleted, kAttributes, kFolderAdded, kFolderRemoved };
  Kind kind = Kind::kAdded;
  std::string path;                  // unit path (hw/: "hw/..."), as it is now; as it was when gone
  std::uint64_t oldSize = 0;         // kReplaced, kDeleted
  std::uint64_t newSize = 0;         // kAdded, kReplaced
  std::uint32_t oldAttributes = 0;   // FILE_ATTRIBUTE_* before (0 when added)
  std::uint32_t newAttributes = 0;   // and after (0 when gone)
};

// The changes from `before` to `after` in path order. Paths that differ
// only in letter case are one entry, as for the unit; a file whose bytes
// are the same is not listed unless its attributes changed.
std::vector<FsChange> CompareEntries(const std::vector<EntryState>& before,
                                     const std::vector<EntryState>& after);

struct MessageBoxSeen {
  std::string program;           // the program that showed it
  int pid = 0;                   // its process
  std::string caption;           // UTF-8, unquoted
  std::string text;              // UTF-8, unquoted
  std::string icon;              // stop, question, exclamation, information, none
  std::string buttons;           // ok, okcancel, yesno, ...
  std::optional<int> answer;     // the button id; none while still shown
};

// Undoes the quoting of ui.log ("..." with \\ \" \r \n \t \xHH) at the
// start of `in`, which moves past the closing quote. False when `in` does
// not start with a whole quoted text.
bool UnquoteUiText(std::string_view& in, std::string& out);

// The message boxes of a piece of ui.log, in the order shown, each with
// its answer. Other lines are passed over.
std::vector<MessageBoxSeen> ReadMessageBoxes(std::string_view uiLog);

// "OK", "Cancel", ... for a button id; "" when unknown.
const char* ButtonName(int id);

struct ProcessEnd {
  std::string program;    // program name
  int pid = 0;
  std::string state;      // "exit", "killed" or "running"
  int code = 0;           // exit code when state is "exit"
};

// The lines of processes.log, the first of them being line `firstLine` of
// the file; a line that does not parse adds a note ("run/processes.log:3:
// ...") and is passed over.
std::vector<ProcessEnd> ReadProcesses(std::string_view text, std::vector<std::string>& notes, int firstLine = 1);

// Lines of a log whose lines end in "\r\n", "\n\r" or "\n"; a last line
// without its end counts too.
std::uint64_t CountLines(std::string_view text);

struct LogoReport {
  enum class Status { kDrawn, kNone, kBroken, kError, kUnknown };
  Status status = Status::kUnknown;
  int kind = 255;                     // platform kind
  std::string file;                   // "hw/raw_logo.bin" ("" for kinds without storage)
  std::filesystem::path png;          // kDrawn: the PNG written
  int width = 0, height = 0;          // kDrawn
  std::string what;                   // kDrawn: the pixel format; otherwise why nothing is drawn
  bool changed = false;               // the logo's file changed since the snapshot
};

struct Report {
  std::filesystem::path image;          // the image folder, absolute
  std::string taken;                    // when the snapshot was taken
  std::vector<FsChange> fs;             // changes under fs/
  std::vector<FsChange> hw;             // changes of hw/ files
  LogoReport logo;
  std::vector<MessageBoxSeen> messageBoxes;
  std::filesystem::path debugLog;       // run/debug.log, absolute
  bool debugLogPresent = false;
  std::uint64_t debugLines = 0;         // lines in the whole log
  std::uint64_t debugLinesSince = 0;    // lines written since the snapshot
  bool processesLogPresent = false;
  std::vector<ProcessEnd> processes;
  std::vector<std::string> notes;       // things the reader should know (a log shorter than before, ...)

  // What a boot found (unitsim boot only; unitsim report knows no package).
  bool boot = false;                        // the fields below were filled
  std::vector<std::string> notCarriedOut;   // package entries not carried out, each with the reason
  std::string bluetooth;                    // the name written (bytes at offset 236), or why not; "" without BTName.txt
  std::string logoFromCard;                 // what became of the card's LOGO.bmp (stored where, or why refused); ""
  std::vector<std::string> unitFailures;    // why the unit did not do all the card asked (empty: it did)
};

// A short host-side explanation of one of the unit's own messages (by its
// text), or "" when the text is not one of them.
std::string ExplainUnitMessage(const std::string& text);

struct ReportOptions {
  std::filesystem::path dir;            // the unit image
  bool json = false;                    // print JSON instead of text
  std::filesystem::path png;            // where the logo is drawn ("" = run/logo.png)
  std::filesystem::path html;           // also write the report as one page here ("" = none)
};

// Builds the report of an image. Returns 0, 1 (not an image, no or a
// damaged snapshot, unit.ini broken, a stored logo that cannot be one) or
// 2 (a file that cannot be read or written). When `error` is set there is
// no report to show; otherwise `out` is complete as far as it could be made.
int MakeReport(const std::filesystem::path& image, const std::filesystem::path& png, Report& out,
               std::string& error);

std::string FormatReportText(const Report& report);
std::string FormatReportJson(const Report& report);
// The report as one self-contained HTML page (report_html.cpp), and that
// page written to `file` (through a temporary file renamed over it).
std::string ReportHtml(const Report& report);
bool WriteReportHtml(const Report& report, const std::filesystem::path& file, std::string& error);

// unitsim snapshot DIR / unitsim report DIR: print to `out`, errors to `err`.
int SnapshotCommand(const std::filesystem::path& dir, std::ostream& out, std::ostream& err);
int ReportCommand(const ReportOptions& options, std::ostream& out, std::ostream& err);
// The two as unitsim's commands (its main.cpp lists them).
tools::Command AddSnapshotCommand(CLI::App& app);
tools::Command AddReportCommand(CLI::App& app);

}  // namespace unitsim
