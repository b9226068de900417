// sim/profile.cpp - reading and writing unit.ini.
//
// The file is parsed with inih: a small, well-kept parser that Debian ships,
// and it tells the line of the first syntax error. It is fed through a
// line reader of ours so that every fault the checks below find is also
// reported with its line, and so that an indented line is an ordinary line
// (not a continuation of the previous value).
#include "sim/profile.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "ce/text.h"
#include "core/image.h"

namespace ce::sim {

namespace {

// ---- the keys ------------------------------------------------------------------

enum class ValueKind {
  Presence,  // present | absent
  Outcome,   // ok | fail
  Bytes,     // the text itself, as bytes
  HexBytes,  // hex digit pairs
  Field,     // UTF-8 text of limited length
  Number,    // screen side
  Disk,      // none | 0..4
  Answer,    // a BOOL other than TRUE
  Chain,     // ID:CAPACITY items (sim/resource_block.h)
  YesNo,     // yes | no
  Request,   // close | ignore
};

// A row sets exactly one of flag, text and number, and it has to be the one that belongs to its
// kind. Apply and ValueText pick the member by kind without testing it for null, while OnValue
// picks it by whichever pointer is set.
struct KeySpec {
  const char* section;
  const char* name;
  ValueKind kind;
  bool Profile::*flag = nullptr;         // Presence, Outcome, YesNo, Request
  std::string Profile::*text = nullptr;  // Bytes, HexBytes, Field
  int Profile::*number = nullptr;        // Number, Disk, Answer
  size_t maxUnits = 0;                   // Field: longest text in UTF-16 units
  const char* help = "";                 // comment line(s) written by FormatProfile
};

// FormatProfile writes the rows in this order and prints a header whenever the section changes, so
// the rows of one section must stay together. text and text_hex deliberately point at the same
// member, which is how OnValue notices that both were given.
const KeySpec kKeys[] = {
    {"platform", "text", ValueKind::Bytes, nullptr, &Profile::platformText, nullptr, 0,
     "Platform text the combine driver CBN1: answers to IOCTL_GET_PLATFORM_INFO:\n"
     "its first 32 bytes, zero-filled. The platform kind comes from it:\n"
     "PA01 -> 0, A4 -> 1, A5 -> 2, PA02 or A6 -> 4, MT -> 5, none -> 255.\n"
     "For exact bytes (zeros, spaces, 32 bytes without a zero) write\n"
     "text_hex = 50 41 30 31 ... instead of text."},
    {"platform", "text_hex", ValueKind::HexBytes, nullptr, &Profile::platformText},
    {"platform", "cbn1", ValueKind::Presence, &Profile::cbn1Present, nullptr, nullptr, 0,
     "The combine driver \"CBN1:\" exists."},
    {"platform", "platform_info", ValueKind::Outcome, &Profile::platformInfoOk, nullptr, nullptr,
     0, "CBN1: answers IOCTL_GET_PLATFORM_INFO."},
    {"platform", "utl0", ValueKind::Presence, &Profile::utl0Present, nullptr, nullptr, 0,
     "The utility driver \"UTL0:\" exists."},
    {"platform", "map_sysconfig", ValueKind::Outcome, &Profile::mapSysconfigOk, nullptr, nullptr,
     0, "UTL0: maps the system configuration block ([sysconfig])."},
    {"platform", "dma_buffer", ValueKind::Outcome, &Profile::dmaBufferOk, nullptr, nullptr, 0,
     "The kernel answers IOCTL_HAL_REQUEST_DMA_BUF."},
    {"platform", "map_memory", ValueKind::Outcome, &Profile::mapMemoryOk, nullptr, nullptr, 0,
     "The kernel answers IOCTL_HAL_MAP_MEMORY."},
    {"platform", "reserve", ValueKind::Outcome, &Profile::reserveOk, nullptr, nullptr, 0,
     "VirtualAlloc can reserve address space (MEM_RESERVE)."},
    {"platform", "ttw1", ValueKind::Presence, &Profile::ttw1Present, nullptr, nullptr, 0,
     "The video device \"TTW1:\" exists."},
    {"platform", "adv1", ValueKind::Presence, &Profile::adv1Present, nullptr, nullptr, 0,
     "The video device \"ADV1:\" exists."},
    {"sysconfig", "product_type", ValueKind::Field, nullptr, &Profile::productType, nullptr,
     kProductTypeMax, "productType of the system configuration block."},
    {"sysconfig", "map_code", ValueKind::Field, nullptr, &Profile::mapCode, nullptr, kMapCodeMax,
     "MapCode of the block (platform kind 4)."},
    {"sysconfig", "device_name", ValueKind::Field, nullptr, &Profile::deviceName, nullptr,
     kDeviceNameMax, "DeviceName of the block (platform kind 4)."},
    {"screen", "width", ValueKind::Number, nullptr, nullptr, &Profile::screenWidth, 0,
     "Screen width in pixels (GetSystemMetrics(SM_CXSCREEN))."},
    {"screen", "height", ValueKind::Number, nullptr, nullptr, &Profile::screenHeight, 0,
     "Screen height in pixels (GetSystemMetrics(SM_CYSCREEN))."},
    {"logo", "set_logo", ValueKind::Outcome, &Profile::setLogoOk, nullptr, nullptr, 0,
     "The kernel stores the logo of IOCTL_HAL_SET_LOGO (platform kind 0)\n"
     "in hw/logo.bin. fail: the control fails with error 31, nothing is stored."},
    {"logo", "set_raw_logo", ValueKind::Outcome, &Profile::setRawLogoOk, nullptr, nullptr, 0,
     "The kernel stores the picture of IOCTL_HAL_SET_RAW_LOGO (platform kind 1)\n"
     "in hw/raw_logo.bin. fail: error 31, nothing is stored."},
    {"logo", "securestore_set_logo", ValueKind::Outcome, &Profile::secureStoreSetLogoOk, nullptr,
     nullptr, 0,
     "The secure-store disk stores the logo of IOCTL_SECURESTORE_SET_LOGO\n"
     "(platform kind 4) in hw/securestore_logo.bin. fail: error 29, nothing is stored."},
    {"disks", "dsk0", ValueKind::Presence, &Profile::dsk0Present, nullptr, nullptr, 0,
     "The disk \"DSK0:\" exists (opening an absent disk fails with error 55)."},
    {"disks", "dsk1", ValueKind::Presence, &Profile::dsk1Present, nullptr, nullptr, 0,
     "The disk \"DSK1:\" exists."},
    {"disks", "dsk2", ValueKind::Presence, &Profile::dsk2Present, nullptr, nullptr, 0,
     "The disk \"DSK2:\" exists."},
    {"disks", "dsk3", ValueKind::Presence, &Profile::dsk3Present, nullptr, nullptr, 0,
     "The disk \"DSK3:\" exists."},
    {"disks", "dsk4", ValueKind::Presence, &Profile::dsk4Present, nullptr, nullptr, 0,
     "The disk \"DSK4:\" exists."},
    {"disks", "secure_store", ValueKind::Disk, nullptr, nullptr, &Profile::secureStoreDisk, 0,
     "The disk DSKn: that answers IOCTL_QUERY_SECURESTORE with 1 (TRUE):\n"
     "it supports the secure store. none: no disk does."},
    {"disks", "query_answer", ValueKind::Answer, nullptr, nullptr, &Profile::queryAnswer, 0,
     "What the other disks answer to IOCTL_QUERY_SECURESTORE: 0 (FALSE, error 50),\n"
     "or another number, which is nonzero and yet not TRUE."},
    {"disks", "dsk9", ValueKind::Presence, &Profile::dsk9Present, nullptr, nullptr, 0,
     "The disk \"DSK9:\" with the 4 MiB resource block (hw/dsk9.bin) exists."},
    {"disks", "dsk9_read", ValueKind::Outcome, &Profile::dsk9ReadOk, nullptr, nullptr, 0,
     "DSK9: answers IOCTL_READ_LOGO with the block. fail: error 30."},
    {"disks", "dsk9_write", ValueKind::Outcome, &Profile::dsk9WriteOk, nullptr, nullptr, 0,
     "DSK9: stores the block of IOCTL_WRITE_LOGO in hw/dsk9.bin. fail: error 29,\n"
     "nothing is stored."},
    {"disks", "dsk9_chain", ValueKind::Chain, nullptr, &Profile::dsk9Chain, nullptr, 0,
     "The resource chain of the block DSK9: holds while hw/dsk9.bin is missing:\n"
     "ID:CAPACITY items in chain order (the logo is resource 17 and takes\n"
     "768000 bytes), or none. unitsim dsk9 writes hw/dsk9.bin from it."},
    {"shell", "present", ValueKind::YesNo, &Profile::shellPresent, nullptr, nullptr, 0,
     "The unit's shell program (unitshell) shows its window \"Launcher application\".\n"
     "no: unitshell ends at once, as on a unit without such a shell."},
    {"shell", "close_request", ValueKind::Request, &Profile::shellClosesOnRequest, nullptr, nullptr,
     0,
     "What the shell does with the close request, message 0x8077 to its window:\n"
     "close destroys the window (the shell stays running), ignore keeps it."},
};

// ReadLine checks section headers against this list, not against kKeys. A section that has rows in
// the table but is absent here would be refused before its keys are looked at.
const char* const kSections[] = {"platform", "sysconfig", "screen", "logo", "disks", "shell"};

// Only ASCII letters change, whatever the locale is; the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is a view into the caller's text, so it must not outlive that text. A string of
// nothing but blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are stripped at the back only, because ReadLine passes raw lines that still carry
  // their CR or LF.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool KnownSection(std::string_view name) {
  return std::any_of(std::begin(kSections), std::end(kSections),
                     [&](const char* s) { return name == s; });
}

std::string SectionList() {
  std::string out;
  for (const char* s : kSections) out += std::string(out.empty() ? "" : ", ") + "[" + s + "]";
  return out;
}

std::string KeyList(std::string_view section) {
  std::string out;
  for (const KeySpec& k : kKeys) {
    if (section != k.section) continue;
    if (!out.empty()) out += ", ";
    out += k.name;
  }
  return out;
}

// The comparison is exact and the names in the table are lower case, so callers must lower and
// trim both parts first. The result points into the static table and is null for an unknown pair.
const KeySpec* FindKey(std::string_view section, std::string_view name) {
  for (const KeySpec& k : kKeys)
    if (section == k.section && name == k.name) return &k;
  return nullptr;
}

// Shows a piece of the file in a message, cut to a readable length.
std::string Quote(std::string_view s) {
  constexpr size_t kShown = 40;
  std::string out = "\"" + std::string(s.substr(0, kShown));
  if (s.size() > kShown) out += "...";
  return out + "\"";
}

// ---- values --------------------------------------------------------------------

std::optional<std::string> ParseHex(std::string_view v) {
  std::string out;
  // Value of a high digit that still waits for its low one, or -1 between pairs. "50 41" and
  // "5041" both give the two bytes 0x50 and 0x41.
  int pending = -1;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c == ' ' || c == '\t') {
      if (pending >= 0) return std::nullopt;  // a lone digit: "5 0" is not 0x50
      continue;
    } else {
      return std::nullopt;
    }
    if (pending < 0) {
      pending = d;
    } else {
      // For "41" the pending digit is 4 and d is 1, so 4 * 16 + 1 gives 65, the byte 'A'.
      out += static_cast<char>(pending * 16 + d);
      pending = -1;
    }
  }
  // An odd digit at the end, as in "504", makes the whole value invalid. Empty input gets past
  // this test and yields an empty string, which is a valid result distinct from nullopt.
  if (pending >= 0) return std::nullopt;
  return out;
}

std::optional<int> ParseSide(std::string_view v) {
  // Six digits reach at most 999999, so the sum below cannot overflow an int before the range is
  // checked. Leading zeros count towards the six: "000800" is 800, but "0000800" is refused.
  if (v.empty() || v.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kScreenSideMax) return std::nullopt;
  return n;
}

// none | 0..4
std::optional<int> ParseDisk(std::string_view v) {
  // The comparison is case-sensitive; Apply passes the lowered value, so "None" is accepted in the
  // file.
  if (v == "none") return kNoDisk;
  if (v.size() == 1 && v[0] >= '0' && v[0] <= '4') return v[0] - '0';
  return std::nullopt;
}

// A 32-bit BOOL other than TRUE (1): the secure-store disk alone answers 1.
std::optional<int> ParseAnswer(std::string_view v) {
  long long n = 0;
  bool negative = !v.empty() && v.front() == '-';
  if (negative) v.remove_prefix(1);
  // Ten digits are enough for every 32-bit number and stay far within a long long, so the range
  // can be tested after the loop. A lone "-" is empty by now and is refused.
  if (v.empty() || v.size() > 10) return std::nullopt;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  // The sign is already applied here, so -2147483648 is accepted while 2147483648 is not. The test
  // is on the number and not on its spelling: "01" is refused like "1", and "-1" is allowed.
  if (n < INT32_MIN || n > INT32_MAX || n == 1) return std::nullopt;
  return static_cast<int>(n);
}

// Converts to UTF-16 and back and compares: text that does not survive the round trip byte for
// byte is refused, since it could not be stored and written back unchanged.
bool IsUtf8(std::string_view s) { return ce::ToUtf8(ce::FromUtf8(s)) == s; }

// Sets one key; returns "" or what is wrong with the value.
std::string Apply(const KeySpec& key, std::string_view value, Profile& p) {
  // Keyword values are matched without regard to case through this copy. Text values are taken
  // from `value` instead, so that their case is kept.
  std::string v = Lower(value);
  switch (key.kind) {
    case ValueKind::Presence:
      if (v == "present" || v == "absent") {
        // The member is written only once the value has been accepted; a refused value leaves the
        // profile as it was. The other kinds follow the same rule.
        p.*key.flag = v == "present";
        return "";
      }
      return "bad value " + Quote(value) + " for " + key.name + " (allowed: present, absent)";
    case ValueKind::Outcome:
      if (v == "ok" || v == "fail") {
        p.*key.flag = v == "ok";
        return "";
      }
      return "bad value " + Quote(value) + " for " + key.name + " (allowed: ok, fail)";
    case ValueKind::YesNo:
      if (v == "yes" || v == "no") {
        p.*key.flag = v == "yes";
        return "";
      }
      return "bad value " + Quote(value) + " for " + key.name + " (allowed: yes, no)";
    case ValueKind::Request:
      if (v == "close" || v == "ignore") {
        p.*key.flag = v == "close";
        return "";
      }
      return "bad value " + Quote(value) + " for " + key.name + " (allowed: close, ignore)";
    case ValueKind::Bytes:
    case ValueKind::HexBytes: {
      std::optional<std::string> bytes = std::string(value);
      // The condition also assigns: for a hex key the decoded bytes replace the raw text, while
      // for a plain key the first test fails and the raw text stays. The size check below
      // therefore counts decoded bytes, not digits: "50 41 30 31" counts as 4.
      if (key.kind == ValueKind::HexBytes && !(bytes = ParseHex(value)))
        return "bad value " + Quote(value) + " for " + key.name +
               " (allowed: bytes as pairs of hex digits, e.g. 50 41 30 31)";
      if (bytes->size() > kPlatformTextMax)
        return "bad value for " + std::string(key.name) + ": " + std::to_string(bytes->size()) +
               " bytes (allowed: at most " + std::to_string(kPlatformTextMax) + ")";
      p.*key.text = *bytes;
      return "";
    }
    case ValueKind::Field: {
      if (!IsUtf8(value))
        return "bad value for " + std::string(key.name) + " (allowed: UTF-8 text)";
      // The limit is in UTF-16 units, not in bytes or visible characters. An accented letter such
      // as U+00E9 takes two bytes of UTF-8 but counts as one, and a character above U+FFFF counts
      // as two.
      size_t units = ce::FromUtf8(value).size();
      if (units > key.maxUnits)
        return "bad value for " + std::string(key.name) + ": " + std::to_string(units) +
               " characters (allowed: at most " + std::to_string(key.maxUnits) + ")";
      p.*key.text = std::string(value);
      return "";
    }
    case ValueKind::Number:
      if (auto n = ParseSide(value)) {
        p.*key.number = *n;
        return "";
      }
      return "bad value " + Quote(value) + " for " + key.name +
             " (allowed: a whole number from 1 to " + std::to_string(kScreenSideMax) + ")";
    case ValueKind::Disk:
      if (auto n = ParseDisk(v)) {
        p.*key.number = *n;
        return "";
      }
      return "bad value " + Quote(value) + " for " + key.name + " (allowed: none, 0, 1, 2, 3, 4)";
    case ValueKind::Answer:
      if (auto n = ParseAnswer(v)) {
        p.*key.number = *n;
        return "";
      }
      return "bad value " + Quote(value) + " for " + key.name +
             " (allowed: a whole 32-bit number other than 1, e.g. 0 or 2)";
    case ValueKind::Chain: {
      std::vector<ResourceSpec> chain;
      std::string wrong = ParseChain(v, chain);
      if (!wrong.empty()) return "bad value " + Quote(value) + " for " + key.name + ": " + wrong;
      // The text kept is FormatChain's rendering of the parsed items rather than what was typed,
      // so the spelling written back later may differ from the file's.
      p.*key.text = FormatChain(chain);
      return "";
    }
  }
  // Each kind above returns from its own case, so this is reached only by a kind added to the enum
  // without a case here. OnValue then reports it like a bad value.
  return "internal: unhandled key kind";
}

// ---- the parse -----------------------------------------------------------------

struct ParseState {
  // Only a view: the caller's text must stay alive until the parse has ended.
  std::string_view text;   // the whole file
  size_t pos = 0;          // next byte the reader hands out
  int line = 0;            // number of the line handed out last
  // Line n is at index n - 1. ReadLine adds an entry for each line it takes, comments and refused
  // lines included, so the index keeps matching inih's line numbers.
  std::vector<std::string> lines;  // lines handed out, for syntax messages
  Profile profile;
  // Keyed by the address of the member inside `profile`, not by key name, so that two names for
  // one member collide. The addresses hold only while this object stays where it is.
  std::map<const void*, std::pair<int, const char*>> seen;  // member -> (line, key)
  int errorLine = 0;       // first fault found by the checks here (0: none)
  std::string error;

  // Keeps the first fault and ignores later ones. The line recorded is the one ReadLine handed out
  // last, which is also the line OnValue is working on when it calls this.
  void Fail(const std::string& what) {
    if (errorLine == 0) {
      errorLine = line;
      error = what;
    }
  }
};

// fgets-style reader over the file text. It drops leading blanks (and a
// UTF-8 byte order mark), checks section names and refuses lines that do
// not fit inih's line buffer.
char* ReadLine(char* out, int size, void* stream) {
  // The same ParseState is passed to inih as the stream and as the user pointer of OnValue; this
  // is how the reader and the handler share the line number and the first fault.
  auto& s = *static_cast<ParseState*>(stream);
  // Past the end, or a fault is known: stop, so that the fault found first is
  // the one reported.
  if (s.pos >= s.text.size() || s.errorLine != 0) return nullptr;
  size_t end = s.text.find('\n', s.pos);
  // `next` lies behind the newline, so the raw line still includes it; a last line without a
  // newline simply runs to the end of the text.
  size_t next = end == std::string_view::npos ? s.text.size() : end + 1;
  std::string_view raw = s.text.substr(s.pos, next - s.pos);
  s.pos = next;
  ++s.line;
  if (s.line == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  // Stored before any check can refuse the line, which keeps the list in step with the line
  // counter.
  s.lines.emplace_back(Trim(raw));

  if (!raw.empty() && (raw.front() == ';' || raw.front() == '#')) {
    // A comment of any length is fine; inih needs to see only its mark.
    out[0] = ';';
    // The rest of the comment is not copied, so it escapes the zero-byte and length checks below.
    out[1] = '\0';
    return out;
  }
  // The line end goes too (inih strips it anyway): the limit is on the
  // line's own bytes, whichever end it has or none.
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  // inih works on C strings: a zero byte would end the line early and the rest would vanish
  // without a message.
  if (raw.find('\0') != std::string_view::npos) {
    s.Fail("the line holds a zero byte (write such bytes with text_hex)");
  } else if (raw.size() + 1 > static_cast<size_t>(size)) {
    // One byte of the buffer is needed for the terminating zero. A buffer of 200 therefore takes a
    // line of 199 bytes, which is the number the message gives.
    s.Fail("the line is longer than " + std::to_string(size - 1) + " bytes");
  } else if (!raw.empty() && raw.front() == '[') {
    // Section names are checked here because inih calls OnValue for keys only, so an unknown
    // section without keys would go unnoticed. A header with no ']' is passed on as it is; inih
    // rejects it and SyntaxMessage words the error.
    size_t close = raw.find(']');
    if (close != std::string_view::npos) {
      std::string name = Lower(Trim(raw.substr(1, close - 1)));
      if (!KnownSection(name))
        s.Fail("unknown section [" + std::string(Trim(raw.substr(1, close - 1))) +
               "] (sections: " + SectionList() + ")");
    }
  }
  if (s.errorLine == s.line) {
    // Hand inih an empty line; parsing ends with the next call.
    out[0] = '\n';
    out[1] = '\0';
    return out;
  }
  std::memcpy(out, raw.data(), raw.size());
  out[raw.size()] = '\0';
  return out;
}

// Called by inih for each key with its value. Returning 0 makes inih remember the line as an
// error, and the text of the message is kept in the ParseState; ParseProfile later brings the two
// together.
int OnValue(void* user, const char* sectionText, const char* nameText, const char* valueText) {
  auto& s = *static_cast<ParseState*>(user);
  if (s.errorLine != 0) return 1;  // only the first fault is reported
  std::string section = Lower(Trim(sectionText));
  std::string name = Lower(Trim(nameText));
  // inih has already removed the surrounding blanks and any trailing comment. Case is left alone
  // here because only Apply knows whether the kind cares about it.
  std::string_view value = valueText;
  // inih passes an empty section name until it has met the first header.
  if (section.empty()) {
    s.Fail("key " + Quote(nameText) + " comes before any section (sections: " + SectionList() +
           ")");
    return 0;
  }
  if (name.empty()) {
    s.Fail("a key name is missing before '='");
    return 0;
  }
  const KeySpec* key = FindKey(section, name);
  if (!key) {
    s.Fail("unknown key " + Quote(nameText) + " in [" + section + "] (keys: " + KeyList(section) +
           ")");
    return 0;
  }
  // The address of the target member serves as its identity in `seen`; the one pointer that is set
  // in the row tells which member it is.
  const void* member = key->flag   ? static_cast<const void*>(&(s.profile.*key->flag))
                       : key->text ? static_cast<const void*>(&(s.profile.*key->text))
                                   : static_cast<const void*>(&(s.profile.*key->number));
  // try_emplace leaves an existing entry alone, so after a collision `it` still names the first
  // line and key. This comes before Apply, so a second value cannot overwrite the first.
  auto [it, fresh] = s.seen.try_emplace(member, s.line, key->name);
  if (!fresh) {
    if (std::strcmp(it->second.second, key->name) == 0)
      s.Fail("key " + std::string(key->name) + " is given twice (first on line " +
             std::to_string(it->second.first) + ")");
    else
      s.Fail(std::string(key->name) + " and " + it->second.second + " (line " +
             std::to_string(it->second.first) + ") both set the platform text; give one of them");
    return 0;
  }
  std::string wrong = Apply(*key, value, s.profile);
  if (!wrong.empty()) {
    s.Fail(wrong);
    return 0;
  }
  return 1;
}

// `line` comes trimmed from ParseState::lines, so its first byte is enough to tell a broken
// section header from a line without a separator.
std::string SyntaxMessage(const std::string& line) {
  if (!line.empty() && line.front() == '[')
    return "syntax error: section header " + Quote(line) + " has no closing ']'";
  return "syntax error: " + Quote(line) +
         " is not a [section], a key = value line or a ; comment";
}

// ---- the cache -----------------------------------------------------------------

struct Cache {
  std::mutex lock;
  // Points into `profiles`, or is null when unit.ini has to be read at the next GetProfile.
  const Profile* current = nullptr;                // profile of the current image
  // GetProfile hands out references, and callers may still hold one after a reset. For that reason
  // old entries are not removed, and each profile has its own allocation that does not move when
  // the vector grows.
  std::vector<std::unique_ptr<Profile>> profiles;  // every profile read, kept alive
  bool hooked = false;                             // reset hook registered
};

Cache& cache() {
  static Cache* c = new Cache;  // lives through exit handlers
  return *c;
}

// Runs as the reset hook of the image. It clears only the pointer: the next GetProfile reads
// unit.ini of the image then in use, while references already handed out keep showing the old
// values.
void ForgetProfile() {
  Cache& c = cache();
  std::lock_guard g(c.lock);
  c.current = nullptr;
}

}  // namespace

// Throws host::ImageError with the file name and, except when memory runs out, the line.
// `fileName` is used for messages only. Keys that the text leaves out keep the defaults of
// Profile.
Profile ParseProfile(std::string_view text, const std::string& fileName) {
  ParseState s;
  s.text = text;
  int first = ini_parse_stream(ReadLine, &s, OnValue, &s);
  if (first < 0) throw host::ImageError(fileName + ": cannot parse (out of memory)");
  if (s.errorLine != 0 && (first == 0 || s.errorLine <= first))
    throw host::ImageError(fileName + ":" + std::to_string(s.errorLine) + ": " + s.error);
  if (first > 0) {
    std::string line = static_cast<size_t>(first) <= s.lines.size() ? s.lines[first - 1] : "";
    throw host::ImageError(fileName + ":" + std::to_string(first) + ": " + SyntaxMessage(line));
  }
  // Reached only when neither inih nor the checks found an error, so a partly filled profile is
  // not returned.
  return s.profile;
}

const Profile& GetProfile() {
  Cache& c = cache();
  // Held while the file is read as well, so threads that arrive together read it once and get the
  // same profile. If reading throws, `current` stays null and the next call tries again.
  std::lock_guard g(c.lock);
  if (!c.hooked) {
    host::AddResetHook(ForgetProfile);
    // The hook outlives each reset, so it must be registered once only and not with every new
    // profile.
    c.hooked = true;
  }
  if (c.current) return *c.current;

  std::filesystem::path path = host::Image().root / "unit.ini";
  auto profile = std::make_unique<Profile>();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (!std::filesystem::is_regular_file(path, ec))
      throw host::ImageError(path.string() + ": not a file");
    // Binary mode passes the bytes on unchanged; ReadLine deals with CR LF itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw host::ImageError(path.string() + ": cannot read: " + std::strerror(errno));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw host::ImageError(path.string() + ": cannot read");
    *profile = ParseProfile(text, path.string());
  } else if (ec) {
    // A missing file is no error: exists() then returns false with `ec` clear, and the defaults
    // apply. `ec` is set when the host could not tell, and falling back to defaults would hide
    // that.
    throw host::ImageError(path.string() + ": " + ec.message());
  }
  // Taken before the move; the object stays at the same address when its owner moves into the
  // vector.
  c.current = profile.get();
  c.profiles.push_back(std::move(profile));
  return *c.current;
}

// ---- writing -------------------------------------------------------------------

namespace {

// True when `text = ...` gives these bytes back exactly.
bool PlainText(const std::string& s) {
  // Blanks at either end would be stripped when the file is read, so such text has to go out as
  // hex. Empty text counts as plain.
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Control bytes and those above 0x7E go to hex, and so do ';' and '#', even where they would
    // not start a comment.
    return c >= 0x20 && c <= 0x7E && c != ';' && c != '#';
  });
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up do not become negative indexes. 0x3B
  // gives digits[3] and digits[11], which is "3B".
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The reverse of Apply: what it returns for a kind must be a value that Apply accepts for that
// kind. FormatProfile uses it both for the actual value and for the default in the comment.
std::string ValueText(const KeySpec& key, const Profile& p) {
  switch (key.kind) {
    case ValueKind::Presence: return p.*key.flag ? "present" : "absent";
    case ValueKind::Outcome: return p.*key.flag ? "ok" : "fail";
    case ValueKind::YesNo: return p.*key.flag ? "yes" : "no";
    case ValueKind::Request: return p.*key.flag ? "close" : "ignore";
    case ValueKind::Bytes:
    case ValueKind::Field: return p.*key.text;
    case ValueKind::HexBytes: return Hex(p.*key.text);
    case ValueKind::Number:
    case ValueKind::Answer: return std::to_string(p.*key.number);
    case ValueKind::Disk:
      return p.*key.number == kNoDisk ? "none" : std::to_string(p.*key.number);
    case ValueKind::Chain: return p.*key.text;
  }
  return "";
}

// This text only goes into the comments of the written file. The real limits are those in Apply
// and its parsers, so a change there has to be repeated here.
std::string Allowed(const KeySpec& key) {
  switch (key.kind) {
    case ValueKind::Presence: return "present | absent";
    case ValueKind::Outcome: return "ok | fail";
    case ValueKind::YesNo: return "yes | no";
    case ValueKind::Request: return "close | ignore";
    case ValueKind::Bytes: return "text of up to " + std::to_string(kPlatformTextMax) + " bytes";
    case ValueKind::Field: return "text of up to " + std::to_string(key.maxUnits) + " characters";
    case ValueKind::Number: return "1 to " + std::to_string(kScreenSideMax);
    case ValueKind::Disk: return "none | 0 | 1 | 2 | 3 | 4";
    case ValueKind::Answer: return "a whole 32-bit number other than 1";
    case ValueKind::Chain: return "ID:CAPACITY ... | none";
    default: return "";
  }
}

// "name = value", or "name=value" where the blanks would change what is read:
// before a value that begins with ';' (after a blank that starts a comment)
// and when they would make the line longer than the reader takes
// (INI_MAX_LINE with the terminating zero). A value read from a file fits
// that way, so every profile read is written back as it was.
std::string KeyLine(const std::string& name, const std::string& value) {
  // The 3 is for " = " and the 1 for the terminating zero. With INI_MAX_LINE at 200, device_name
  // (11 bytes) keeps its blanks up to a value of 185 bytes; without them 187 fit.
  const bool roomy = (value.empty() || value.front() != ';') &&
                     name.size() + 3 + value.size() + 1 <= static_cast<size_t>(INI_MAX_LINE);
  return name + (roomy ? " = " : "=") + value + "\n";
}

// Marks each line of the text separately, so a help text with line breaks cannot leave a line that
// would be read as a key.
void Comment(std::string& out, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) out += "; " + line + "\n";
}

}  // namespace

// Produces a complete unit.ini with every section and key, including those still at their
// defaults, in the order of kKeys. Only the values come from `profile`; comments of a file read
// earlier are not carried over.
std::string FormatProfile(const Profile& profile) {
  const Profile defaults;
  std::string out =
      "; unit.ini - the hardware profile of this simulated head unit.\n"
      ";\n"
      "; Every key may be left out; its default then applies. Values stand\n"
      "; without quotes, and a ';' after a blank starts a comment.\n";
  // Matches no section of the table, so the first row always prints its header.
  const char* section = "";
  for (const KeySpec& key : kKeys) {
    if (key.kind == ValueKind::HexBytes) continue;  // written in place of text
    if (std::strcmp(section, key.section) != 0) {
      section = key.section;
      out += std::string("\n[") + section + "]\n";
    } else {
      out += "\n";
    }
    // Only the platform text has a hex spelling. The text "A;1" is not plain, so the line becomes
    // text_hex = 41 3B 31, still under the help of the text key.
    bool hex = key.kind == ValueKind::Bytes && !PlainText(profile.*key.text);
    std::string comment = key.help;
    std::string allowed = Allowed(key);
    // Ends the last help line, so that the allowed values and the default get a comment line of
    // their own.
    comment += "\n";
    if (!allowed.empty()) comment += "Allowed: " + allowed + ". ";
    comment += "Default: " + ValueText(key, defaults);
    Comment(out, comment);
    if (hex)
      out += KeyLine("text_hex", Hex(profile.*key.text));
    else
      out += KeyLine(key.name, ValueText(key, profile));
  }
  return out;
}

}  // namespace ce::sim
