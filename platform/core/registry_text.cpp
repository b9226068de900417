// core/registry_text.cpp - reading and writing .reg text.
#include "core/registry_text.h"

#include <cstdio>
#include <vector>

#include "ce/registry.h"
#include "ce/text.h"
#include "core/image.h"

namespace ce::host {

namespace {

// Turns .reg text into a RegTree and a RegTree back into .reg text. Reading first decodes the
// whole file into numbered lines, then walks them once: a key line picks the current key, and the
// value lines after it are stored there. A hex value may span several lines, so the value code
// moves the walk's index forward. The first fault throws ImageError with the file name and line,
// so no partial tree is returned. Writing walks the tree depth first and picks for each value a
// form that keeps its type and bytes.
constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
// Accepted on reading only; FormatRegistryText writes the version 5 header.
constexpr std::u16string_view kHeader4 = u"REGEDIT4";

struct Line {
  int number;           // 1-based line number in the file
  std::u16string text;  // without the line end
};

// '\r' counts as a space because decoding splits at '\n' only, so a CRLF file leaves one at the
// end of its lines for Trim to drop.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Up to `maxDigits` hex digits and nothing else.
bool ParseHex(std::u16string_view s, size_t maxDigits, DWORD& value) {
  // The callers allow 8 digits at most, which is what 32 bits hold, so the shift below loses
  // nothing. An empty string is a fault, not zero.
  if (s.empty() || s.size() > maxDigits) return false;
  value = 0;
  for (char16_t c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<DWORD>(d);
  }
  return true;
}

// The length test must come first: SameRegName needs a prefix-sized piece to compare.
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && SameRegName(s.substr(0, prefix.size()), prefix);
}

// A piece of the line for an error message, cut when long.
std::string Quote(std::u16string_view s) {
  constexpr size_t kMax = 40;
  std::string text = ToUtf8(s.substr(0, kMax));
  return "\"" + text + (s.size() > kMax ? "...\"" : "\"");
}

// State of one parse. Decode appends to lines_ and nothing clears it, so one object serves one
// Parse call.
class Parser {
 public:
  explicit Parser(const std::string& fileName) : fileName_(fileName) {}

  RegTree Parse(std::string_view bytes) {
    Decode(bytes);
    RegTree tree;
    bool blank = true;
    // A file with no bytes or only blank lines is an empty registry and needs no header. Returning
    // here also protects lines_[0] below, since a file holding just the UTF-16 mark leaves no
    // lines at all.
    for (const Line& l : lines_) blank = blank && Trim(l.text).empty();
    if (blank) return tree;
    std::u16string_view header = Trim(lines_[0].text);
    // The comparison is exact, including case, and a comment or blank line above the header is
    // refused.
    if (header != kHeader5 && header != kHeader4)
      Fail(1, "expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" as the first line");

    RegKey* key = nullptr;  // the key of the last key line; value lines go there
    for (size_t i = 1; i < lines_.size(); ++i) {
      std::u16string_view t = Trim(lines_[i].text);
      // Comments are not kept in the tree, so they are gone once the file is written back.
      if (t.empty() || t.front() == u';') continue;
      if (t.front() == u'[') {
        // A [-key] line gives null, so value lines after it are refused until another key line.
        // Keys are added and removed only in KeyLine, and the pointer is replaced right after, so
        // it cannot go stale.
        key = KeyLine(tree, t, lines_[i].number);
      } else if (t.front() == u'"' || t.front() == u'@') {
        if (!key) Fail(lines_[i].number, "value line outside a key");
        // May move i past continuation lines, which must not be parsed again as lines of their
        // own.
        ValueLine(*key, i);
      } else {
        Fail(lines_[i].number,
             "unexpected text " + Quote(t) + " (expected a [key] line or a \"name\"=value line)");
      }
    }
    return tree;
  }

 private:
  std::string fileName_;     // for the messages
  std::vector<Line> lines_;  // the decoded text

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw ImageError(fileName_ + ":" + std::to_string(line) + ": " + what);
  }

  // ---- decoding ------------------------------------------------------------------

  void Decode(std::string_view bytes) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
      Fail(1, "UTF-16 big-endian text is not supported (save as UTF-8 or UTF-16LE)");
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
      DecodeUtf16(bytes.substr(2));
      return;
    }
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) bytes.remove_prefix(3);
    int number = 1;
    for (size_t start = 0;; ++number) {
      size_t end = bytes.find('\n', start);
      std::string_view raw =
          bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // Zero bytes are valid UTF-8, so the conversion below would let them through.
      if (raw.find('\0') != std::string_view::npos)
        Fail(number, "zero byte in the text (UTF-16 without a byte order mark?)");
      std::u16string text;
      // MultiByteToWideChar fails on a length of zero, so an empty line must not reach it.
      if (!raw.empty()) {
        if (raw.size() > 0x7FFFFFFF) Fail(number, "line too long");
        // The first call only measures, the second fills the buffer. Converting line by line lets
        // a bad sequence be reported with its line number.
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()),
                                    nullptr, 0);
        if (n <= 0) Fail(number, "the text is not valid UTF-8");
        text.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()),
                            text.data(), n);
      }
      lines_.push_back({number, std::move(text)});
      if (end == std::string_view::npos || end + 1 == bytes.size()) break;  // no line after the last LF
      start = end + 1;
    }
  }

  void DecodeUtf16(std::string_view bytes) {
    // An odd last byte is left out by the division and reported after the loop.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    int number = 1;
    for (size_t start = 0;; ++number) {
      size_t end = text.find(u'\n', start);
      std::u16string line =
          text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
      for (size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (c == 0) Fail(number, "zero character in the text");
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        // A proper pair takes two units, so its second half is skipped here; a half met on its own
        // is a fault.
        if (high && i + 1 < line.size() && line[i + 1] >= 0xDC00 && line[i + 1] <= 0xDFFF) {
          ++i;
        } else if (high || low) {
          Fail(number, "the text is not valid UTF-16 (unpaired surrogate)");
        }
      }
      lines_.push_back({number, std::move(line)});
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
    if (bytes.size() % 2 != 0) Fail(number, "UTF-16 text with an odd number of bytes");
    // The loop pushes at least one line, so back() is valid even for empty text.
    if (lines_.back().text.empty()) lines_.pop_back();  // no line after the last LF
  }

  // ---- key lines -----------------------------------------------------------------

  RegKey* KeyLine(RegTree& tree, std::u16string_view t, int number) {
    if (t.size() < 2 || t.back() != u']') Fail(number, "key line without a closing \"]\"");
    std::u16string_view inner = t.substr(1, t.size() - 2);
    bool remove = !inner.empty() && inner.front() == u'-';
    if (remove) inner.remove_prefix(1);
    if (inner.empty()) Fail(number, "empty key path");

    // For a bare root, slash is npos: the whole text is the root name, the loop below does not run
    // and the path stays empty.
    size_t slash = inner.find(u'\\');
    std::u16string_view rootName = inner.substr(0, slash);
    std::optional<RegRoot> root = RegRootByName(rootName);
    if (!root) Fail(number, "unknown root key " + Quote(rootName));
    RegPath path;
    while (slash != std::u16string_view::npos) {
      // In HKLM\A\B the first slash is at 4 and the next at 6, so the name starts at 5 and has 6 -
      // 4 - 1 = 1 character.
      size_t next = inner.find(u'\\', slash + 1);
      std::u16string_view name =
          inner.substr(slash + 1, next == std::u16string_view::npos ? next : next - slash - 1);
      // A doubled or trailing backslash ends here.
      if (name.empty()) Fail(number, "empty key name in " + Quote(inner));
      path.emplace_back(name);
      slash = next;
    }
    if (remove) {
      if (path.empty()) Fail(number, "a root key cannot be deleted");
      // The result is ignored: deleting a key that is not there is no fault.
      tree.Remove(*root, path);
      return nullptr;
    }
    bool created;
    return &tree.Create(*root, path, created);
  }

  // ---- value lines ---------------------------------------------------------------

  // A "quoted" string at t[pos] (which is '"'); pos ends past the closing quote.
  std::u16string Quoted(std::u16string_view t, size_t& pos, int number) const {
    std::u16string out;
    // The first ++pos steps over the opening quote.
    for (++pos;; ++pos) {
      if (pos >= t.size()) Fail(number, "unterminated string");
      char16_t c = t[pos];
      if (c == u'"') {
        ++pos;
        return out;
      }
      if (c == u'\\') {
        if (pos + 1 >= t.size()) Fail(number, "unterminated string");
        char16_t e = t[++pos];
        if (e != u'\\' && e != u'"')
          Fail(number,
               "unknown escape " + Quote(t.substr(pos - 1, 2)) + " in a string (write a backslash as \\\\)");
        c = e;
      }
      out += c;
    }
  }

  // Reads the name, then chooses by what follows the "=": a delete mark, a quoted string, a dword
  // or hex bytes. A name given twice under a key keeps the later data, because SetValue replaces.
  void ValueLine(RegKey& key, size_t& index) {
    const int number = lines_[index].number;
    std::u16string_view t = Trim(lines_[index].text);
    size_t pos = 0;
    std::u16string name;
    // "@" leaves the name empty, which is how the tree holds a key's default value.
    if (t.front() == u'@') {
      pos = 1;
    } else {
      name = Quoted(t, pos, number);
    }
    while (pos < t.size() && IsSpace(t[pos])) ++pos;
    if (pos >= t.size() || t[pos] != u'=') Fail(number, "expected \"=\" after the value name");
    ++pos;
    while (pos < t.size() && IsSpace(t[pos])) ++pos;
    std::u16string_view rest = t.substr(pos);

    if (rest == u"-") {
      key.RemoveValue(name);
      return;
    }
    if (!rest.empty() && rest.front() == u'"') {
      size_t at = 0;
      std::u16string text = Quoted(rest, at, number);
      // `at` now stands past the closing quote; only spaces may follow.
      if (!Trim(rest.substr(at)).empty())
        Fail(number, "unexpected text after the value: " + Quote(rest.substr(at)));
      std::vector<BYTE> data;
      data.reserve(text.size() * 2 + 2);
      for (char16_t c : text) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
      }
      // The terminator is not in the text, so it is added here; IsPlainText expects exactly this
      // form when writing.
      data.push_back(0);
      data.push_back(0);
      key.SetValue(name, REG_SZ, data);
      return;
    }
    if (StartsWithNoCase(rest, u"dword:")) {
      std::u16string_view digits = Trim(rest.substr(6));
      DWORD v;
      if (!ParseHex(digits, 8, v))
        Fail(number, "bad dword " + Quote(digits) + " (expected up to 8 hex digits)");
      // Stored low byte first: dword:00000102 gives 02 01 00 00.
      const BYTE data[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                            static_cast<BYTE>(v >> 24)};
      key.SetValue(name, REG_DWORD, data);
      return;
    }
    if (StartsWithNoCase(rest, u"hex")) {
      DWORD type = REG_BINARY;
      size_t at = 3;
      if (at < rest.size() && rest[at] == u'(') {
        size_t close = rest.find(u')', at);
        // The type is read as hex, so hex(7): means type 7 and hex(10): means type 16. Plain hex:
        // keeps REG_BINARY.
        if (close == std::u16string_view::npos || !ParseHex(rest.substr(at + 1, close - at - 1), 8, type))
          Fail(number, "bad value type " +
                           Quote(rest.substr(0, close == std::u16string_view::npos ? 12 : close + 1)) +
                           " (expected hex(N) with N in hex)");
        at = close + 1;
      }
      if (at >= rest.size() || rest[at] != u':')
        Fail(number, "expected \":\" after " + Quote(rest.substr(0, at)));
      // HexBytes gets index by reference and advances it over the continuation lines.
      key.SetValue(name, type, HexBytes(rest.substr(at + 1), index));
      return;
    }
    Fail(number, "unknown value data " + Quote(rest) + " (expected \"text\", dword:, hex: or hex(N):)");
  }

  // Comma-separated bytes, going on over lines that end with a backslash;
  // `index` ends at the last line used.
  std::vector<BYTE> HexBytes(std::u16string_view first, size_t& index) {
    // Remembers where each joined line begins, so a bad byte can be reported on its own line and
    // not on the first.
    struct Piece {
      size_t offset;  // where the line's text begins in `all`
      int number;     // its line number
    };
    std::u16string all(Trim(first));
    std::vector<Piece> pieces{{0, lines_[index].number}};
    // The text is trimmed before each test, so spaces or a '\r' after the backslash do no harm.
    // With "01,02,\" followed by "  03", the joined text is "01,02,03" and the second piece starts
    // at offset 6.
    while (!all.empty() && all.back() == u'\\') {
      all.pop_back();
      if (index + 1 >= lines_.size())
        Fail(lines_[index].number, "line continued with \"\\\" at the end of the file");
      ++index;
      pieces.push_back({all.size(), lines_[index].number});
      all += Trim(lines_[index].text);
    }
    // Picks the last piece that starts at or before the offset.
    auto lineAt = [&](size_t offset) {
      int n = pieces.front().number;
      for (const Piece& p : pieces)
        if (p.offset <= offset) n = p.number;
      return n;
    };

    std::vector<BYTE> data;
    // "hex:" with nothing after it is a value of zero bytes.
    if (Trim(all).empty()) return data;
    for (size_t start = 0;;) {
      size_t comma = all.find(u',', start);
      std::u16string_view token =
          std::u16string_view(all).substr(start, comma == std::u16string::npos ? comma : comma - start);
      std::u16string_view digits = Trim(token);
      bool last = comma == std::u16string::npos;
      // An empty piece anywhere else, as in "01,,02", goes on to ParseHex and fails.
      if (!(last && digits.empty() && !data.empty())) {  // "01,02," ends well
        DWORD v;
        if (!ParseHex(digits, 2, v)) Fail(lineAt(start), "bad hex byte " + Quote(digits));
        data.push_back(static_cast<BYTE>(v));
      }
      if (last) break;
      start = comma + 1;
    }
    return data;
  }
};

// ---- writing ------------------------------------------------------------------------

std::string Escaped(std::u16string_view s) {
  // Works on UTF-8 bytes: those of a multi-byte character are 0x80 or above and cannot be mistaken
  // for a quote or backslash.
  std::string out;
  for (char c : ToUtf8(s)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// REG_SZ data that "text" gives back unchanged.
bool IsPlainText(const std::vector<BYTE>& data, std::u16string& text) {
  // The terminator alone is two bytes, so anything shorter or odd in length must be written as
  // hex.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  text.clear();
  // Stops before the last pair, which has to be the terminator: 61 00 00 00 gives "a".
  for (size_t i = 0; i + 2 < data.size(); i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  if (data[data.size() - 2] != 0 || data.back() != 0) return false;
  // Refuses an inner zero, a line break or an unpaired surrogate, none of which a quoted line can
  // carry.
  return IsStorableRegName(text);
}

void WriteValue(std::string& out, const RegValue& v) {
  std::string line = v.name.empty() ? "@=" : "\"" + Escaped(v.name) + "\"=";
  std::u16string text;
  char buf[32];
  // REG_SZ data that fails the test falls through to hex(1):, which keeps its bytes.
  if (v.type == REG_SZ && IsPlainText(v.data, text)) {
    out += line + "\"" + Escaped(text) + "\"\n";
    return;
  }
  // REG_DWORD data of another size would lose bytes as dword:, so it is written as hex(4):.
  if (v.type == REG_DWORD && v.data.size() == 4) {
    std::snprintf(buf, sizeof buf, "dword:%08x\n",
                  static_cast<unsigned>(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | v.data[3] << 24));
    out += line + buf;
    return;
  }
  if (v.type == REG_BINARY) {
    line += "hex:";
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    line += buf;
  }
  // regedit's layout: lines of at most 80 columns, continued with "\" and
  // indented by two spaces.
  size_t lineStart = 0;
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
    line += buf;
    if (i + 1 == v.data.size()) break;
    line += ',';
    // Each byte adds three columns. At 76 or less another "xx," reaches 79 at most, which leaves
    // room for the backslash in column 80.
    if (line.size() - lineStart > 76) {
      line += "\\\n  ";
      // The two spaces already in place count as part of the new line.
      lineStart = line.size() - 2;
    }
  }
  out += line + "\n";
}

// A key without values that has sub-keys is left out: their lines make it.
void WriteKey(std::string& out, const RegKey& key, const std::string& path, bool isRoot) {
  // A leaf key without values gets its own line, or it would vanish on the next read. An empty
  // root needs none.
  if (!key.values.empty() || (!isRoot && key.keys.empty())) {
    out += "\n[" + path + "]\n";
    for (const RegValue& v : key.values) WriteValue(out, v);
  }
  for (const RegKey& sub : key.keys) WriteKey(out, sub, path + "\\" + ToUtf8(sub.name), false);
}

}  // namespace

RegTree ParseRegistryText(std::string_view bytes, const std::string& fileName) {
  return Parser(fileName).Parse(bytes);
}

// Gives UTF-8 text without a byte order mark and with LF line ends, whatever form the file was
// read in. Roots come in enum order, so RegRoot values must run from 0 to kRegRootCount - 1.
std::string FormatRegistryText(const RegTree& tree) {
  std::string out(ToUtf8(kHeader5));
  out += '\n';
  for (size_t r = 0; r < kRegRootCount; ++r) {
    RegRoot root = static_cast<RegRoot>(r);
    WriteKey(out, tree.Root(root), ToUtf8(RegRootName(root)), true);
  }
  return out;
}

}  // namespace ce::host
