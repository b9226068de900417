// report_parts.h - what the parts of the report (report*.cpp) share:
//
//   report_compare.cpp   comparing entries of the snapshot and of now
//   report_logs.cpp      reading the logs: message boxes, processes, lines
//   report.cpp           making the report
//   report_text.cpp      the report as text
//   report_messages.cpp  the unit's messages, explained
//   report_json.cpp      the report as JSON
//   report_command.cpp   the two commands, snapshot and report
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ce/files.h"
#include "common/cli.h"
#include "unitsim/report.h"
#include "unitsim/snapshot.h"

namespace unitsim::report_parts {

using Kind = FsChange::Kind;

// The attribute bits that matter to the unit; FOLDER changes show as a
// removal and an addition instead.
inline constexpr std::uint32_t kShownBits = ~static_cast<std::uint32_t>(ce::FILE_ATTRIBUTE_DIRECTORY);

// Sizes as people read them ("512 bytes", "1.5 MiB"); --json has the exact bytes.
inline std::string Bytes(std::uint64_t n) { return tools::HumanSize(n); }

// The names of the bits set in `bits`, one each ("archive", "read-only");
// none for 0.
std::vector<std::string> BitNames(std::uint32_t bits);

// The groups of changes, in the order shown.
struct Group {
  Kind kind;
  const char* title;  // heading of the group
};

inline constexpr Group kGroups[] = {
    {Kind::kAdded, "added"},
    {Kind::kReplaced, "replaced"},
    {Kind::kDeleted, "deleted"},
    {Kind::kAttributes, "attributes changed"},
    {Kind::kFolderAdded, "folders added"},
    {Kind::kFolderRemoved, "folders removed"},
};

// The part of run/<name> written since the snapshot. A log shorter than it
// was then has been started afresh: all of it is new.
struct LogPiece {
  bool present = false;   // the file exists
  std::string all;        // the whole file
  size_t since = 0;       // where the new part starts
  std::string_view New() const { return std::string_view(all).substr(since); }
};

// Reads run/<name> of `image` into `piece`, with where its new part starts
// by `snapshot` (a log started afresh since adds a note to `report`). 0, or
// 2 with `error` when it cannot be read; a log that is not there is none.
int ReadLog(const std::filesystem::path& image, const Snapshot& snapshot, const char* name, LogPiece& piece,
            Report& report, std::string& error);

}  // namespace unitsim::report_parts
