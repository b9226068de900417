// build_list.cpp - reads the list of `qzpkg build --list` (build_list.h):
// the lines and their fields only. Which unit paths the unit can hold, and
// the order of the package's entries, are decided in build.cpp for both
// forms of build.
#include "build_list.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ce/text.h"

namespace qzpkg {

namespace fs = std::filesystem;

// Parses a list line by line into a BuildList. ReadBuildList cleans up each line, Fields cuts it
// into fields, and the first field is either "total" or a word looked up in kKeywords, which says
// how many fields must follow. A line at fault adds one message and is skipped while reading goes
// on, so one run reports every bad line. The good lines are still in the result then, so a caller
// has to look at `errors` before using it.
const char* const kBuildListHelp =
    "The list (--list FILE), one entry a line:\n"
    "  install SOURCE UNIT-PATH   a file of the PC, installed as UNIT-PATH; a folder:\n"
    "                             every file below it, under the folder UNIT-PATH;\n"
    "                             UNIT-PATH ending in \\ or /: the file keeps its name\n"
    "  delete UNIT-PATH           a file on the unit to delete\n"
    "  delete-dir UNIT-PATH       a folder on the unit to delete\n"
    "  mkdir UNIT-PATH            a folder on the unit to create\n"
    "  total N                    progress steps (default: the number of entries)\n"
    "SOURCE is relative to the list's folder. Fields are separated by blanks; a field\n"
    "with blanks is written in double quotes. # starts a comment (at the start of a\n"
    "field: a#b is a name); blank lines are ignored; UTF-8. The package is the one the\n"
    "tree form makes of the same content (the entries in the same order), whatever\n"
    "the order of the install lines; deletes keep the list's order.\n"
    "Example:\n"
    "  # release 2.3 of the navigation\n"
    "  install  out/nav.exe        \\FlashDisk\\APP\\nav.exe\n"
    "  install  \"maps/day map\"     \\FlashDisk\\MAP\n"
    "  install  conf/navi.ini      \\DATA\\F_INI\\\n"
    "  delete   \\FlashDisk\\APP\\old.dll\n"
    "  mkdir    \\DATA\\LOG\n";

namespace {

// Splits one line into fields; `#` at the start of a field ends the line.
// Returns "" or what is wrong with the line.
std::string Fields(const std::string& line, std::vector<std::string>& fields) {
  size_t i = 0;
  // Only a space and a tab separate fields.
  const auto blank = [&](char c) { return c == ' ' || c == '\t'; };
  // Each pass takes one field: `mkdir a#b # x` gives "mkdir" and "a#b", and the # that starts a
  // field ends the line.
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') return "";
    std::string field;
    // A quoted field runs to the next quote and has no escapes, so it can hold blanks and # but
    // never a quote.
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return "a quote that is not closed";
      field = line.substr(i + 1, close - i - 1);
      i = close + 1;
      // Without this test, "a b"c would silently become the two fields `a b` and `c`.
      if (i < line.size() && !blank(line[i])) return "a blank must follow the closing quote";
      // No pushed field is empty: this refuses the quoted case, and a bare field has at least the
      // character that started it.
      if (field.empty()) return "an empty field (\"\")";
    } else {
      while (i < line.size() && !blank(line[i])) {
        if (line[i] == '"') return "a quote inside a field (quote the whole field: \"a b\")";
        field += line[i++];
      }
    }
    fields.push_back(std::move(field));
  }
}

struct Keyword {
  const char* word;
  ListKind kind;
  int paths;  // fields after the keyword
};
// "total" is missing here because it makes no entry and takes a number; ReadBuildList handles it
// before the lookup.
constexpr Keyword kKeywords[] = {{"install", ListKind::Install, 2},
                                 {"delete", ListKind::Delete, 1},
                                 {"delete-dir", ListKind::DeleteFolder, 1},
                                 {"mkdir", ListKind::MakeFolder, 1}};

// The last return serves delete, delete-dir and mkdir, which all take a single path.
std::string Usage(const std::string& word) {
  if (word == "install") return "install SOURCE UNIT-PATH";
  if (word == "total") return "total N";
  return word + " UNIT-PATH";
}

}  // namespace

BuildList ReadBuildList(const fs::path& file, std::vector<std::string>& errors) {
  BuildList out;
  const std::string name = file.string();
  std::error_code ec;
  // With `ec` a missing file gives false here instead of throwing, and the open below reports it.
  if (fs::is_directory(file, ec)) {
    errors.push_back(name + ": a folder, not a list (give the folder as TREE, or a list file)");
    return out;
  }
  // Binary mode leaves the line ends as they are in the file; the '\r' of a Windows line end is
  // removed by hand below.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    errors.push_back(name + ": cannot read: " + std::strerror(errno));
    return out;
  }
  // For a bare file name this is empty, and `base / source` is then just `source`, relative to the
  // current directory.
  const fs::path base = file.parent_path();
  std::string line;
  int number = 0;
  int totalLine = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = name + ":" + std::to_string(number);
    const auto error = [&](const std::string& what) { errors.push_back(where + ": " + what); };
    // Left in place, the mark would become part of the first keyword.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a byte-order mark
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Text that does not come back byte for byte from the round trip is refused, before any of it
    // can reach an entry.
    if (ce::ToUtf8(ce::FromUtf8(line)) != line) {
      error("not UTF-8 text");
      continue;
    }
    std::vector<std::string> fields;
    if (const std::string bad = Fields(line, fields); !bad.empty()) {
      error(bad);
      continue;
    }
    if (fields.empty()) continue;
    const std::string& word = fields[0];
    if (word == "total") {
      if (fields.size() != 2) {
        error("expected \"" + Usage(word) + "\"");
        continue;
      }
      std::int64_t n = -1;
      const std::string& text = fields[1];
      const auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), n);
      // from_chars stops at the first character that is no digit, so "12x" is caught by `end`;
      // "-1" parses and is caught by the range; "+5" does not parse at all.
      if (rc != std::errc() || end != text.data() + text.size() || n < 0 || n > INT32_MAX) {
        error("total \"" + text + "\": not a number from 0 to 2147483647");
        continue;
      }
      // Lines count from 1, so 0 means no total yet. A total refused above leaves it 0, and a
      // later good one is accepted.
      if (totalLine != 0) {
        error("a second total (the first is on line " + std::to_string(totalLine) + ")");
        continue;
      }
      totalLine = number;
      out.total = n;
      continue;
    }
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords)
      if (word == k.word) keyword = &k;
    if (!keyword) {
      error("unknown entry \"" + word + "\"; an entry is one of install, delete, delete-dir, mkdir, total");
      continue;
    }
    // The keyword is itself a field, so install needs 3 fields and the others 2.
    if (static_cast<int>(fields.size()) != keyword->paths + 1) {
      std::string said = "expected \"" + Usage(word) + "\", found " + std::to_string(fields.size() - 1) +
                         (fields.size() == 2 ? " field" : " fields");
      // An unquoted `delete \My Dir\a.txt` splits into 3 fields, the usual way to get too many.
      if (static_cast<int>(fields.size()) > keyword->paths + 1) said += " (a path with blanks goes in double quotes)";
      error(said);
      continue;
    }
    ListEntry e;
    e.kind = keyword->kind;
    e.line = number;
    e.where = where;
    if (e.kind == ListKind::Install) {
      e.sourceText = fields[1];
      const fs::path source(fields[1]);
      e.source = source.is_absolute() ? source : base / source;
      e.unitPath = fields[2];
    } else {
      e.unitPath = fields[1];
    }
    out.entries.push_back(std::move(e));
  }
  // The end of the file also ends the loop but does not set bad(); only a failed read does.
  if (in.bad()) errors.push_back(name + ": cannot read: " + std::strerror(errno));
  return out;
}

}  // namespace qzpkg
