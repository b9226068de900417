// The INI reader of the Windows build (the host uses Debian's libinih):
// the unit profile must read the same on both, so it is held to that
// library's rules with its default settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/compat/ini.h"

namespace {

// Feeds INI text held in memory to ini_parse_stream and compares the handler calls and the return
// value with a table of cases. ReadLine hands out the text line by line from a Source, and OnValue
// records what the parser reports in a Parsed. Both are made anew for each case, so no read
// position or recorded call carries over.
struct Source {
  std::string text;
  size_t at = 0;
};

// fgets over a string.
char* ReadLine(char* out, int size, void* stream) {
  auto* s = static_cast<Source*>(stream);
  if (s->at >= s->text.size()) return nullptr;
  size_t n = 0;
  // One byte of the buffer is kept for the terminator. A line longer than that comes out in
  // pieces, since `at` stays where the copy stopped.
  while (n + 1 < static_cast<size_t>(size) && s->at < s->text.size()) {
    char c = s->text[s->at++];
    out[n++] = c;
    if (c == '\n') break;
  }
  out[n] = '\0';
  return out;
}

struct Parsed {
  std::vector<std::string> calls;  // "section|name|value"
  const char* refuse = nullptr;    // a name whose handler fails
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* p = static_cast<Parsed*>(user);
  p->calls.push_back(std::string(section) + "|" + name + "|" + value);
  // Zero tells the parser that the handler failed. The call is recorded before that, so the
  // refused "b" still stands in the expected calls.
  return !(p->refuse && std::strcmp(name, p->refuse) == 0);
}

TEST(Win32IniReader, ReadsAsLibinihDoes) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> calls;
    int result;
    const char* refuse = nullptr;
  } cases[] = {
      {"sections and both separators", "[platform]\ntext = A4\n[screen]\nwidth: 800\n",
       {"platform|text|A4", "screen|width|800"}, 0},
      {"blanks around names and values go", "  x   =   1 2  \r\n", {"|x|1 2"}, 0},
      {"an inline comment needs a blank before it", "a = 1 ; note\nb = 1;2\n",
       {"|a|1", "|b|1;2"}, 0},
      {"comment lines and blank lines", "; c\n# c\n\n   \nx=1\n", {"|x|1"}, 0},
      {"an indented line continues the value", "x = 1\n  2\ny = 3\n", {"|x|1", "|x|2", "|y|3"}, 0},
      {"a new section ends a value", "x = 1\n[s]\n  2\n", {"|x|1"}, 3},
      {"a byte order mark is skipped", "\xEF\xBB\xBFx = 1\n", {"|x|1"}, 0},
      {"an empty value", "x =\n", {"|x|"}, 0},
      {"a line without separator is an error; reading goes on", "junk\nx = 1\nmore\n", {"|x|1"}, 1},
      {"an open section is an error", "[s\nx = 1\n", {"|x|1"}, 1},
      {"a refusing handler marks its line", "a = 1\nb = 2\nc = 3\n", {"|a|1", "|b|2", "|c|3"}, 2, "b"},
      {"a section name is cut at 49 bytes", "[" + std::string(60, 's') + "]\nx = 1\n",
       {std::string(49, 's') + "|x|1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source source{c.text};
    Parsed parsed;
    parsed.refuse = c.refuse;
    EXPECT_EQ(ini_parse_stream(ReadLine, &source, OnValue, &parsed), c.result);
    EXPECT_EQ(parsed.calls, c.calls);
  }
}

}  // namespace
