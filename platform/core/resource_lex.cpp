// core/resource_lex.cpp - the preprocessor and tokenizer of resource scripts.
#include "core/resource_lex.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "ce/text.h"

namespace ce::host::rc {

namespace {

// Turns a resource script and its includes into one flat list of tokens with macros already
// replaced. Run takes each file one logical line at a time: directive lines go to Directive, lines
// in inactive #if regions are dropped, and the rest is tokenized, expanded and appended to the
// output. An include calls Run again on the same object, so macros, code page and output carry
// across files, while #if nesting belongs to one file. A fault throws ResourceError with the file
// and line.
constexpr int kMaxIncludeDepth = 16;
// Limits how many macros deep one name may lead.
constexpr int kMaxExpansionDepth = 64;

// Headers of the Windows and MFC SDKs that scripts include for the names in
// resource_symbols.cpp; they need no file here.
const std::set<std::string, std::less<>> kSystemHeaders = {
    "afxres.h", "winres.h", "winresrc.h", "windows.h", "winuser.h", "winuser.rh",
    "commctrl.h", "winver.h", "windef.h", "winnt.h", "dlgs.h", "newres.h", "aygshell.h"};

// The cast matters: std::tolower is undefined for a negative char, which bytes from 0x80 up can
// be. The tests below cast for the same reason.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Checks that `bytes` is well-formed UTF-8.
bool ValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    int more;
    unsigned min;
    if (c < 0x80) { ++i; continue; }
    // `min` is the smallest code point that needs this many bytes. C0, C1 and F5 and above begin
    // no valid sequence.
    if (c >= 0xC2 && c <= 0xDF) { more = 1; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { more = 2; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { more = 3; min = 0x10000; }
    else return false;
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 more bytes. E4 B8
    // AD gives 4, then 0x138, then 0x4E2D.
    unsigned cp = c & (0x3Fu >> more);
    for (int k = 1; k <= more; ++k) {
      if (i + static_cast<size_t>(k) >= bytes.size()) return false;
      auto d = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 would be 0, below 0x800), values past the end of Unicode
    // and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// The body is stored as written and expanded at each use, so a later change to a name inside it
// takes effect.
struct Macro {
  std::vector<Token> body;    // replacement tokens
  bool functionLike = false;  // NAME(...) - not supported
};

// One open #if. After #if 0 and #elif 1, `taken` is true, so a following #else stays inactive.
// When parentActive is false no branch can open.
struct Cond {
  bool parentActive;  // the enclosing region is active
  bool active;        // this branch is active
  bool taken;         // some branch of this #if was active
  bool seenElse;      // #else met
  int line;           // line of the #if
};

// Shared by the main script and its includes: a #define or code page set in an include still holds
// after it.
class Preprocessor {
 public:
  explicit Preprocessor(const IncludeLoader& load) : load_(load) {}

  void Run(const std::string& name, std::string_view text, int depth);
  Lexed out;

 private:
  // `file` is an index into out.files, so Run must have added the name before anything can fail.
  [[noreturn]] void Error(int file, int line, const std::string& what) {
    throw ResourceError(out.files[static_cast<size_t>(file)] + ":" + std::to_string(line) + ": " + what);
  }
  void Tokenize(std::string_view line, int file, int lineNo, bool& inComment, std::vector<Token>& into);
  std::u16string Decode(std::string_view bytes, int file, int line);
  void Expand(const Token& t, std::vector<Token>& into, std::set<std::string>& active, int depth);
  std::vector<Token> ExpandAll(const std::vector<Token>& in);
  void Directive(std::string_view body, int file, int lineNo, bool& inComment,
                 std::vector<Cond>& conds, int depth);
  bool EvalCondition(const std::vector<Token>& tokens, int file, int line);

  // A reference, so the loader has to outlive this object.
  const IncludeLoader& load_;
  std::map<std::string, Macro> macros_;  // #defines in force
  unsigned codePage_ = 65001;            // #pragma code_page
};

// ---- tokens ---------------------------------------------------------------------

std::u16string Preprocessor::Decode(std::string_view bytes, int file, int line) {
  // Text in code page 936 goes straight to the converter without the UTF-8 check.
  if (codePage_ == 936) return GbkToUtf16(bytes);
  if (!ValidUtf8(bytes))
    Error(file, line, "text is not valid UTF-8 (the script is read as code page 65001)");
  return FromUtf8(bytes);
}

// Appends the tokens of one logical line to `into`. `inComment` carries an open block comment from
// one line to the next. Script lines, directive arguments and macro bodies all come through here.
void Preprocessor::Tokenize(std::string_view s, int file, int lineNo, bool& inComment,
                            std::vector<Token>& into) {
  size_t i = 0;
  auto make = [&](Tok kind) {
    Token t;
    t.kind = kind;
    t.file = file;
    t.line = lineNo;
    return t;
  };
  while (i < s.size()) {
    if (inComment) {
      size_t end = s.find("*/", i);
      // The comment goes on, so inComment stays set for the next line.
      if (end == std::string_view::npos) return;
      inComment = false;
      i = end + 2;
      continue;
    }
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r') { ++i; continue; }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') return;
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') { inComment = true; i += 2; continue; }
    // Tested before names, or the L would become a name of its own. The prefix is dropped, since
    // t.str is UTF-16 either way.
    bool wide = (c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"';
    if (c == '"' || wide) {
      if (wide) ++i;
      ++i;
      Token t = make(Tok::kString);
      // Bytes collect here so that a multi-byte character is decoded whole and not byte by byte.
      std::string raw;  // bytes not yet decoded
      bool closed = false;
      while (i < s.size()) {
        char d = s[i];
        if (d == '"') {
          // "a""b" gives a"b, one string and not two.
          if (i + 1 < s.size() && s[i + 1] == '"') { raw += '"'; i += 2; continue; }  // "" is a quote
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < s.size()) {
          char e = s[i + 1];
          i += 2;
          unsigned unit = 0;
          switch (e) {
            case 'n': unit = '\n'; break;
            case 't': unit = '\t'; break;
            case 'r': unit = '\r'; break;
            case 'a': unit = 0x07; break;
            case '\\': unit = '\\'; break;
            case '"': unit = '"'; break;
            case 'x': case 'X': {
              int n = 0;
              // Takes four digits at most, one UTF-16 unit: \x4E2D is a single character, and a
              // fifth hex digit would be ordinary text.
              while (i < s.size() && n < 4 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
                unit = unit * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : h - 'a' + 10);
                ++i;
                ++n;
              }
              if (n == 0) Error(file, lineNo, "\\x without hex digits in a string");
              break;
            }
            default:
              if (e >= '0' && e <= '7') {
                // Octal, up to three digits: \101 goes 1, 8, 65 and gives "A".
                unit = static_cast<unsigned>(e - '0');
                for (int n = 0; n < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n, ++i)
                  unit = unit * 8 + static_cast<unsigned>(s[i] - '0');
              } else {
                raw += '\\';  // unknown escape: kept as written
                raw += e;
                // Goes on with the string loop, past the flush below, because the two characters
                // are plain text still waiting in raw.
                continue;
              }
          }
          // The text before the escape is decoded first to keep the order. The unit itself is
          // added directly and does not pass through the code page.
          t.str += Decode(raw, file, lineNo);
          raw.clear();
          t.str += static_cast<char16_t>(unit);
          continue;
        }
        raw += d;
        ++i;
      }
      // A string must end on its logical line; only a backslash at the line end can stretch it.
      if (!closed) Error(file, lineNo, "string without its closing quote");
      t.str += Decode(raw, file, lineNo);
      into.push_back(std::move(t));
      continue;
    }
    if (IsIdentStart(c)) {
      size_t b = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      Token t = make(Tok::kName);
      t.text = std::string(s.substr(b, i - b));
      into.push_back(std::move(t));
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t b = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      std::string text(s.substr(b, i - b));
      std::string digits = text;
      while (!digits.empty() && std::strchr("uUlL", digits.back())) digits.pop_back();
      Token t = make(Tok::kNumber);
      t.text = text;
      // A leading zero does not change the base: 010 is ten.
      int base = 10;
      size_t start = 0;
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        start = 2;
      }
      if (start >= digits.size() && base == 16) Error(file, lineNo, "bad number " + text);
      unsigned long long v = 0;
      for (size_t k = start; k < digits.size(); ++k) {
        int d = std::isdigit(static_cast<unsigned char>(digits[k])) ? digits[k] - '0'
                : std::isxdigit(static_cast<unsigned char>(digits[k]))
                    ? std::tolower(static_cast<unsigned char>(digits[k])) - 'a' + 10
                    : 99;
        // Characters that are no digit count as 99, so they fail in either base, while a letter a
        // to f fails only in decimal.
        if (d >= base) Error(file, lineNo, "bad number " + text);
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Tested after each digit, so v stays far below the 64-bit limit however long the number
        // is.
        if (v > 0xFFFFFFFFull) Error(file, lineNo, "number " + text + " does not fit 32 bits");
      }
      if (digits.empty()) Error(file, lineNo, "bad number " + text);
      t.value = static_cast<long long>(v);
      into.push_back(std::move(t));
      continue;
    }
    // Tried before single characters, or << would become two < tokens.
    static constexpr std::string_view kTwo[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
    Token t = make(Tok::kPunct);
    bool two = false;
    for (std::string_view p : kTwo)
      if (s.substr(i, 2) == p) {
        t.text = std::string(p);
        two = true;
      }
    if (!two) {
      // strchr also finds the terminating zero of its list, so a zero byte needs its own test to
      // be refused.
      if (!std::strchr(",|&+-~(){}!*/%<>^=", c) || c == '\0') {
        std::string shown = static_cast<unsigned char>(c) < 0x80 && std::isprint(static_cast<unsigned char>(c))
                                ? std::string(1, c)
                                : "byte " + std::to_string(static_cast<unsigned char>(c));
        Error(file, lineNo, "unexpected character '" + shown + "'");
      }
      t.text = std::string(1, c);
    }
    // Advances by one or two, the length of the operator found.
    i += t.text.size();
    into.push_back(std::move(t));
  }
}

// ---- macros -------------------------------------------------------------------------

void Preprocessor::Expand(const Token& t, std::vector<Token>& into, std::set<std::string>& active,
                          int depth) {
  auto it = t.kind == Tok::kName ? macros_.find(t.text) : macros_.end();
  if (it == macros_.end() || active.count(t.text)) {
    into.push_back(t);
    return;
  }
  // Reported on use, not at the #define, so a header may define such macros as long as the script
  // leaves them alone.
  if (it->second.functionLike)
    Error(t.file, t.line, "macro " + t.text + " takes arguments, which this parser does not support");
  if (depth > kMaxExpansionDepth) Error(t.file, t.line, "macro " + t.text + " expands too deeply");
  active.insert(t.text);
  for (Token b : it->second.body) {
    b.file = t.file;  // faults show where the macro was used
    b.line = t.line;
    Expand(b, into, active, depth + 1);
  }
  // Released again so that a second use beside the first, as in X | X, is expanded too.
  active.erase(t.text);
}

std::vector<Token> Preprocessor::ExpandAll(const std::vector<Token>& in) {
  std::vector<Token> result;
  std::set<std::string> active;
  for (const Token& t : in) Expand(t, result, active, 0);
  return result;
}

// ---- #if expressions ----------------------------------------------------------------

class CondEval {
 public:
  CondEval(const std::vector<Token>& t, std::function<void(const std::string&)> fail)
      : t_(t), fail_(std::move(fail)) {}
  long long Parse() {
    long long v = Binary(0);
    // Everything must be used up, so a stray ")" or a second operand is a fault.
    if (pos_ < t_.size()) fail_("unexpected '" + Show(t_[pos_]) + "' in #if");
    return v;
  }

 private:
  static std::string Show(const Token& t) { return t.kind == Tok::kNumber ? std::to_string(t.value) : t.text; }
  bool Is(const char* p) const { return pos_ < t_.size() && t_[pos_].kind == Tok::kPunct && t_[pos_].text == p; }
  // A higher number binds tighter. 0 means no binary operator, which also makes Binary stop at
  // ")".
  static int Prec(const std::string& op) {
    static const std::pair<const char*, int> kOps[] = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},
        {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9}, {"*", 10},
        {"/", 10}, {"%", 10}};
    for (auto& [o, p] : kOps)
      if (op == o) return p;
    return 0;
  }
  // Reads operators that bind tighter than minPrec. For 2 + 3 * 4, the call for the right side of
  // + gets 9, takes the * because 10 is above 9, and returns 12.
  long long Binary(int minPrec) {
    long long left = Unary();
    while (pos_ < t_.size() && t_[pos_].kind == Tok::kPunct) {
      std::string op = t_[pos_].text;
      int p = Prec(op);
      if (p == 0 || p <= minPrec) break;
      ++pos_;
      // Passing p makes an operator of the same level stop the inner call, so 10 - 3 - 2 is (10 -
      // 3) - 2 = 5.
      long long right = Binary(p);
      // Comparisons and logical operators give 0 or 1. A shift count outside 0 to 62 gives 0.
      if (op == "||") left = left || right;
      else if (op == "&&") left = left && right;
      else if (op == "|") left |= right;
      else if (op == "^") left ^= right;
      else if (op == "&") left &= right;
      else if (op == "==") left = left == right;
      else if (op == "!=") left = left != right;
      else if (op == "<") left = left < right;
      else if (op == ">") left = left > right;
      else if (op == "<=") left = left <= right;
      else if (op == ">=") left = left >= right;
      else if (op == "<<") left = (right >= 0 && right < 63) ? left << right : 0;
      else if (op == ">>") left = (right >= 0 && right < 63) ? left >> right : 0;
      else if (op == "+") left += right;
      else if (op == "-") left -= right;
      else if (op == "*") left *= right;
      else {
        // Covers % as well, which shares this branch.
        if (right == 0) fail_("division by zero in #if");
        left = op == "/" ? left / right : left % right;
      }
    }
    return left;
  }
  long long Unary() {
    if (pos_ >= t_.size()) fail_("#if expression ends too early");
    const Token& t = t_[pos_++];
    if (t.kind == Tok::kNumber) return t.value;
    if (t.kind == Tok::kName) {
      long long v;
      return BuiltinSymbol(t.text, v) ? v : 0;  // unknown names are 0, as in C
    }
    if (t.kind == Tok::kPunct) {
      // Prefix operators take just the next operand, so !A == B means (!A) == B.
      if (t.text == "!") return !Unary();
      if (t.text == "~") return ~Unary();
      if (t.text == "-") return -Unary();
      if (t.text == "+") return Unary();
      if (t.text == "(") {
        // Starts again at the lowest level inside the parentheses.
        long long v = Binary(0);
        if (!Is(")")) fail_("missing ')' in #if");
        ++pos_;
        return v;
      }
    }
    fail_("unexpected '" + Show(t) + "' in #if");
    return 0;
  }

  const std::vector<Token>& t_;
  size_t pos_ = 0;
  std::function<void(const std::string&)> fail_;
};

bool Preprocessor::EvalCondition(const std::vector<Token>& tokens, int file, int line) {
  // defined(X) and defined X first, before their names are expanded.
  std::vector<Token> pre;
  // Each defined test becomes the number 1 or 0. With A set to 5, "defined(A) && A" becomes 1 && A
  // here and 1 && 5 after expansion; expanding first would have turned it into defined(5).
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == Tok::kName && tokens[i].text == "defined") {
      size_t j = i + 1;
      bool paren = j < tokens.size() && tokens[j].kind == Tok::kPunct && tokens[j].text == "(";
      if (paren) ++j;
      if (j >= tokens.size() || tokens[j].kind != Tok::kName) Error(file, line, "defined needs a name");
      long long unused;
      Token n = tokens[j];
      n.kind = Tok::kNumber;
      // Built-in symbols count as defined, as they do for #ifdef.
      n.value = (macros_.count(tokens[j].text) || BuiltinSymbol(tokens[j].text, unused)) ? 1 : 0;
      if (paren) {
        ++j;
        if (j >= tokens.size() || tokens[j].text != ")") Error(file, line, "missing ')' after defined(");
      }
      pre.push_back(n);
      // j is the last token used; the loop's ++i moves past it.
      i = j;
      continue;
    }
    pre.push_back(tokens[i]);
  }
  std::vector<Token> expanded = ExpandAll(pre);
  // Also met when the condition consists only of macros with empty bodies.
  if (expanded.empty()) Error(file, line, "#if without a condition");
  CondEval eval(expanded, [&](const std::string& what) { Error(file, line, what); });
  return eval.Parse() != 0;
}

// ---- directives -----------------------------------------------------------------------

void Preprocessor::Directive(std::string_view body, int file, int lineNo, bool& inComment,
                             std::vector<Cond>& conds, int depth) {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  size_t b = i;
  while (i < body.size() && IsIdentChar(body[i])) ++i;
  std::string name(body.substr(b, i - b));
  std::string_view rest = body.substr(i);
  bool active = conds.empty() || conds.back().active;

  if (name == "ifdef" || name == "ifndef" || name == "if") {
    bool value = false;
    // In a skipped region the condition is not read at all, so nothing in it can be a fault, but
    // the entry is still pushed to match its #endif.
    if (active) {
      std::vector<Token> toks;
      Tokenize(rest, file, lineNo, inComment, toks);
      if (name == "if") {
        value = EvalCondition(toks, file, lineNo);
      } else {
        if (toks.empty() || toks[0].kind != Tok::kName) Error(file, lineNo, "#" + name + " needs a name");
        long long unused;
        bool defined = macros_.count(toks[0].text) || BuiltinSymbol(toks[0].text, unused);
        value = name == "ifdef" ? defined : !defined;
      }
    }
    conds.push_back({active, active && value, active && value, false, lineNo});
    return;
  }
  if (name == "elif" || name == "else" || name == "endif") {
    if (conds.empty()) Error(file, lineNo, "#" + name + " without #if");
    // A reference into conds: the changes below take effect on the lines that follow.
    Cond& c = conds.back();
    if (name == "endif") {
      conds.pop_back();
      return;
    }
    if (c.seenElse) Error(file, lineNo, "#" + name + " after #else");
    if (name == "else") {
      c.seenElse = true;
      c.active = c.parentActive && !c.taken;
    } else {
      bool value = false;
      // The condition is evaluated only while it can still matter; after a taken branch it may
      // hold anything.
      if (c.parentActive && !c.taken) {
        std::vector<Token> toks;
        Tokenize(rest, file, lineNo, inComment, toks);
        value = EvalCondition(toks, file, lineNo);
      }
      c.active = c.parentActive && !c.taken && value;
    }
    // Once true it stays true, which keeps later branches closed.
    c.taken = c.taken || c.active;
    return;
  }
  // From here on directives have effects, so a skipped region ignores them, unknown ones included.
  if (!active) return;

  if (name == "include") {
    std::string_view r = rest;
    while (!r.empty() && (r.front() == ' ' || r.front() == '\t')) r.remove_prefix(1);
    if (r.empty() || (r.front() != '"' && r.front() != '<')) Error(file, lineNo, "#include needs \"file\" or <file>");
    char close = r.front() == '"' ? '"' : '>';
    size_t end = r.find(close, 1);
    if (end == std::string_view::npos) Error(file, lineNo, "#include without its closing " + std::string(1, close));
    std::string header(r.substr(1, end - 1));
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    std::string base = header.substr(header.find_last_of("/\\") + 1);
    // Includes in angle brackets are never loaded, whatever their name; quoted ones are skipped
    // only when the base name is in the list, in any case.
    if (close == '>' || kSystemHeaders.count(Lower(base))) return;  // names are built in
    std::optional<std::string> text = load_ ? load_(header) : std::nullopt;
    if (!text) Error(file, lineNo, "cannot open include file \"" + header + "\"");
    // Stops a header that includes itself without a guard.
    if (depth + 1 > kMaxIncludeDepth) Error(file, lineNo, "includes nest too deeply");
    Run(header, *text, depth + 1);
    return;
  }
  if (name == "define") {
    size_t k = 0;
    while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t')) ++k;
    size_t nb = k;
    while (k < rest.size() && IsIdentChar(rest[k])) ++k;
    if (k == nb || !IsIdentStart(rest[nb])) Error(file, lineNo, "#define needs a name");
    std::string macro(rest.substr(nb, k - nb));
    Macro m;
    // The parenthesis must touch the name: NAME(x) takes arguments, while NAME (1) is a plain
    // macro whose body is (1).
    if (k < rest.size() && rest[k] == '(') {
      m.functionLike = true;
    } else {
      Tokenize(rest.substr(k), file, lineNo, inComment, m.body);
    }
    // A second #define of the same name replaces the first without complaint.
    macros_[macro] = std::move(m);
    // Keep plain numbers for the code and the tests: NAME 102, NAME -1.
    std::vector<Token> v = macros_[macro].functionLike ? std::vector<Token>{} : ExpandAll(macros_[macro].body);
    // Records the value as of this line, unlike the macro, which is expanded anew at each use. -1
    // arrives as two tokens, "-" and 1. Any other body erases the entry, so no number from an
    // earlier #define stays behind.
    if (v.size() == 1 && v[0].kind == Tok::kNumber) out.macros[macro] = v[0].value;
    else if (v.size() == 2 && v[0].text == "-" && v[1].kind == Tok::kNumber) out.macros[macro] = -v[1].value;
    else out.macros.erase(macro);
    return;
  }
  if (name == "undef") {
    std::vector<Token> toks;
    Tokenize(rest, file, lineNo, inComment, toks);
    if (toks.empty() || toks[0].kind != Tok::kName) Error(file, lineNo, "#undef needs a name");
    // Removing a name that was never defined is no fault. Both maps must be cleared together.
    macros_.erase(toks[0].text);
    out.macros.erase(toks[0].text);
    return;
  }
  if (name == "pragma") {
    std::vector<Token> toks;
    Tokenize(rest, file, lineNo, inComment, toks);
    if (!toks.empty() && toks[0].kind == Tok::kName && toks[0].text == "code_page") {
      if (toks.size() < 4 || toks[1].text != "(" || toks[3].text != ")")
        Error(file, lineNo, "#pragma code_page needs (65001) or (936)");
      if (toks[2].kind == Tok::kName && toks[2].text == "DEFAULT") {
        // DEFAULT means UTF-8 here, the same page the preprocessor starts with.
        codePage_ = 65001;
        return;
      }
      if (toks[2].kind != Tok::kNumber || (toks[2].value != 65001 && toks[2].value != 936))
        Error(file, lineNo, "code page " + (toks[2].kind == Tok::kNumber ? std::to_string(toks[2].value) : toks[2].text) +
                                " is not supported (65001 or 936)");
      // Applies to strings tokenized from now on; those already read, macro bodies included, keep
      // their text.
      codePage_ = static_cast<unsigned>(toks[2].value);
    }
    return;  // other pragmas mean nothing here
  }
  if (name == "error") Error(file, lineNo, "#error" + std::string(rest));
  // A lone "#" is allowed and does nothing.
  if (name == "line" || name.empty()) return;
  Error(file, lineNo, "unknown directive #" + name);
}

// ---- files ----------------------------------------------------------------------------

void Preprocessor::Run(const std::string& name, std::string_view text, int depth) {
  // Tokens keep this index, so names are only ever added. A header included twice gets two
  // entries.
  int file = static_cast<int>(out.files.size());
  out.files.push_back(name);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  // Local to this call, so an #if must be closed in the file that opened it.
  std::vector<Cond> conds;
  bool inComment = false;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // One logical line: physical lines joined where they end in a backslash.
    int first = lineNo + 1;
    std::string line;
    for (;;) {
      size_t end = text.find('\n', pos);
      std::string_view phys = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
      ++lineNo;
      if (!phys.empty() && phys.back() == '\r') phys.remove_suffix(1);
      // A backslash at the very end of the text has no next line to join, so it stays in the line.
      if (!phys.empty() && phys.back() == '\\' && pos < text.size()) {
        line.append(phys.substr(0, phys.size() - 1));
        continue;
      }
      line.append(phys);
      break;
    }
    size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    bool active = conds.empty() || conds.back().active;
    // Inside a block comment a leading "#" is plain text.
    if (!inComment && k < line.size() && line[k] == '#') {
      // Passes the first physical line, so faults in a continued line point to where it starts.
      Directive(std::string_view(line).substr(k + 1), file, first, inComment, conds, depth);
      continue;
    }
    if (!active) {
      // Only follow block comments, so a "#" inside one is not a directive.
      std::string_view s = line;
      for (size_t i = 0; i < s.size(); ++i) {
        if (inComment) {
          if (s.substr(i, 2) == "*/") {
            inComment = false;
            ++i;
          }
        } else if (s.substr(i, 2) == "//") {
          break;
        } else if (s.substr(i, 2) == "/*") {
          inComment = true;
          ++i;
        }
      }
      continue;
    }
    std::vector<Token> toks;
    // Expansion follows line by line, so a line sees just the macros defined above it.
    Tokenize(line, file, first, inComment, toks);
    for (Token& t : ExpandAll(toks)) out.tokens.push_back(std::move(t));
  }
  // Names the innermost #if still open.
  if (!conds.empty()) Error(file, conds.back().line, "#if without #endif");
}

}  // namespace

// For code that works on the finished tokens; `at` must come from `lx`, since its file number is
// looked up there.
[[noreturn]] void Fail(const Lexed& lx, const Token& at, const std::string& what) {
  const std::string& file = lx.files.empty() ? std::string("script") : lx.files[static_cast<size_t>(at.file)];
  throw ResourceError(file + ":" + std::to_string(at.line) + ": " + what);
}

Lexed Preprocess(const std::string& fileName, std::string_view text, const IncludeLoader& load) {
  Preprocessor pp(load);
  pp.Run(fileName, text, 0);
  // A closing kEnd token lets the reader of the list stop without checking its length, and gives
  // faults at the end a line in the main script.
  Token end;
  end.kind = Tok::kEnd;
  end.file = 0;
  end.line = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  pp.out.tokens.push_back(end);
  // The move is needed: `out` is a member of a local object, and a plain return would copy the
  // whole token list.
  return std::move(pp.out);
}

}  // namespace ce::host::rc
