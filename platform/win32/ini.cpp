// win32/ini.cpp - the INI reader of compat/ini.h.
//
// Line by line, as the host's libinih reads with its defaults, so that one
// unit.ini means the same to both builds: lines of at most 200 bytes,
// section and remembered names cut at 49 bytes, every error counted but the
// first one's line returned, reading going on after an error.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr int kMaxLine = INI_MAX_LINE;
constexpr size_t kMaxSection = 50;
constexpr size_t kMaxName = 50;

char* SkipSpace(char* s) {
  while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
  return s;
}

char* StripRight(char* s) {
  char* p = s + std::strlen(s);
  while (p > s && std::isspace(static_cast<unsigned char>(*(p - 1)))) *--p = '\0';
  return s;
}

// The first of `chars` (any when null), or an inline comment: ';' after a
// blank.
char* FindCharsOrComment(char* s, const char* chars) {
  bool wasSpace = false;
  while (*s && (!chars || !std::strchr(chars, *s)) && !(wasSpace && *s == ';')) {
    wasSpace = std::isspace(static_cast<unsigned char>(*s)) != 0;
    ++s;
  }
  return s;
}

void CopyCut(char* dst, const char* src, size_t size) {
  const size_t n = std::min(std::strlen(src), size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

extern "C" int ini_parse_stream(ini_reader reader, void* stream, ini_handler handler, void* user) {
  char line[kMaxLine];
  char section[kMaxSection] = "";
  char prevName[kMaxName] = "";
  int lineno = 0;
  int error = 0;
  while (reader(line, kMaxLine, stream) != nullptr) {
    ++lineno;
    char* start = line;
    if (lineno == 1 && static_cast<unsigned char>(start[0]) == 0xEF &&
        static_cast<unsigned char>(start[1]) == 0xBB && static_cast<unsigned char>(start[2]) == 0xBF)
      start += 3;
    start = SkipSpace(StripRight(start));
    if (*start == '\0' || *start == ';' || *start == '#') continue;  // blank or comment
    if (*prevName && start > line) {
      // An indented line after a value continues it.
      if (!handler(user, section, prevName, start) && !error) error = lineno;
    } else if (*start == '[') {
      char* end = FindCharsOrComment(start + 1, "]");
      if (*end == ']') {
        *end = '\0';
        CopyCut(section, start + 1, sizeof section);
        prevName[0] = '\0';
      } else if (!error) {
        error = lineno;
      }
    } else {
      char* end = FindCharsOrComment(start, "=:");
      if (*end == '=' || *end == ':') {
        *end = '\0';
        char* name = StripRight(start);
        char* value = end + 1;
        end = FindCharsOrComment(value, nullptr);
        *end = '\0';
        value = StripRight(SkipSpace(value));
        CopyCut(prevName, name, sizeof prevName);
        if (!handler(user, section, name, value) && !error) error = lineno;
      } else if (!error) {
        error = lineno;
      }
    }
  }
  return error;
}
