// build_list.h - the list form of `qzpkg build`: what goes into a package,
// described in a text file that a build pipeline keeps under version
// control beside its sources.
//
// One entry a line; `#` starts a comment (at the start of a field), blank
// lines are ignored; a field holding blanks is written in double quotes:
//
//   install  SOURCE  UNIT-PATH   a file (or every file below a folder) of the PC
//   delete   UNIT-PATH           a file on the unit to delete
//   delete-dir UNIT-PATH         a folder on the unit to delete
//   mkdir    UNIT-PATH           a folder on the unit to create
//   total    N                   the progress steps (default: the entries)
//
// SOURCE is relative to the list file's folder. What the lines mean for the
// package (order, refusals) is build.cpp's, the same as for a tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qzpkg {

enum class ListKind { Install, Delete, DeleteFolder, MakeFolder };

struct ListEntry {
  ListKind kind = ListKind::Install;
  int line = 0;                  // 1 is the list's first line
  std::string where;             // "FILE:LINE", for messages
  std::string sourceText;        // install: SOURCE as written
  std::filesystem::path source;  // install: SOURCE found from the list's folder
  std::string unitPath;          // UNIT-PATH as written (UTF-8)
};

struct BuildList {
  std::vector<ListEntry> entries;     // in the list's order
  std::optional<std::int64_t> total;  // from a `total` line
};

// Reads and parses the list. Every line at fault adds "FILE:LINE: what" to
// `errors`; a list that cannot be read adds "FILE: why". The result is
// usable only when `errors` stayed empty.
BuildList ReadBuildList(const std::filesystem::path& file, std::vector<std::string>& errors);

// The format, for `qzpkg build --help`.
extern const char* const kBuildListHelp;

}  // namespace qzpkg
