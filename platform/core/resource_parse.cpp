// core/resource_parse.cpp - the statements of a resource script.
//
// Grammar (after preprocessing), the subset the programs use:
//   LANGUAGE lang, sub
//   STRINGTABLE [options] BEGIN { id [,] "text" } END
//   name ICON [options] "file.ico"
//   name DIALOG|DIALOGEX [options] x, y, cx, cy [, help]
//        { STYLE e | EXSTYLE e | CAPTION "t" | FONT size, "face" [, w, i, cs]
//          | LANGUAGE l, s | MENU n | CLASS n | CHARACTERISTICS e | VERSION e }
//        BEGIN { control } END
//   name VERSIONINFO { fixed statement } BEGIN { BLOCK ... | VALUE ... } END
//   name <other type> ...   skipped: to the end of its line when the line
//                           names a file, else through its BEGIN ... END
#include <algorithm>

#include "ce/text.h"
#include "ce/window.h"
#include "core/resource_lex.h"
#include "core/resource_script.h"

namespace ce::host {

namespace {

using rc::Tok;
using rc::Token;

// Packs a Windows LANGID: the sub-language goes in the top 6 bits and the primary language in the
// low 10. LANGUAGE 4, 2 gives (2 << 10) | 4 = 0x0804. Both inputs are masked, so excess bits are
// dropped rather than reported.
constexpr WORD MakeLangId(long long primary, long long sub) {
  return static_cast<WORD>(((sub & 0x3F) << 10) | (primary & 0x3FF));
}

// Keywords are compared in upper case, which makes them case-insensitive. The cast to unsigned
// char matters because std::toupper is undefined for negative values, and bytes above 0x7F may be
// negative as char.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Folds only a to z, so names with other letters match only in the case they were written. Name()
// stores text in this form and ResourceName::Matches folds its argument the same way; the two must
// stay in step.
std::u16string UpperW(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

// Expects an upper-case word. The parser accepts these options and discards them.
bool IsMemoryOption(const std::string& k) {
  return k == "DISCARDABLE" || k == "MOVEABLE" || k == "FIXED" || k == "PURE" || k == "IMPURE" ||
         k == "PRELOAD" || k == "LOADONCALL" || k == "SHARED" || k == "NONSHARED";
}

// A style: bits set, and bits that NOT takes away from the defaults.
struct StyleValue {
  DWORD set = 0;    // ORed in
  DWORD clear = 0;  // NOT ...

  // The clear bits are removed last, so NOT wins over a default and over the same bit set
  // elsewhere in the expression, whatever the order. Defaults WS_CHILD | WS_VISIBLE with NOT
  // WS_VISIBLE leave WS_CHILD.
  DWORD Apply(DWORD defaults) const { return (defaults | set) & ~clear; }
};

// One row describes a control statement whose arguments follow the common order: [text,] id, x, y,
// cx, cy, then the optional tail. Keywords must be upper case, since Control() compares them with
// an upper-cased token.
struct ControlKind {
  const char* keyword;    // statement
  const char16_t* cls;    // window class
  DWORD defaults;         // default styles besides WS_CHILD | WS_VISIBLE
  bool hasText;           // first argument is the text
};

// ICON and CONTROL are absent because their arguments differ: ICON may omit its size, and CONTROL
// names its class and style before the rectangle. Control() handles both after this table finds no
// match.
constexpr ControlKind kControls[] = {
    {"LTEXT", u"Static", SS_LEFT | WS_GROUP, true},
    {"RTEXT", u"Static", SS_RIGHT | WS_GROUP, true},
    {"CTEXT", u"Static", SS_CENTER | WS_GROUP, true},
    {"PUSHBUTTON", u"Button", BS_PUSHBUTTON | WS_TABSTOP, true},
    {"DEFPUSHBUTTON", u"Button", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
    {"GROUPBOX", u"Button", BS_GROUPBOX, true},
    {"CHECKBOX", u"Button", BS_CHECKBOX | WS_TABSTOP, true},
    {"AUTOCHECKBOX", u"Button", BS_AUTOCHECKBOX | WS_TABSTOP, true},
    {"RADIOBUTTON", u"Button", BS_RADIOBUTTON, true},
    {"AUTORADIOBUTTON", u"Button", BS_AUTORADIOBUTTON, true},
    {"EDITTEXT", u"Edit", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
};

// Class names as CONTROL may give them, in their usual spelling.
std::u16string CanonicalClass(const std::u16string& given) {
  // Compared without regard to case, so "BUTTON" becomes "Button". A class not listed here is
  // returned exactly as given.
  static const char16_t* const kKnown[] = {u"Static", u"Button", u"Edit", u"msctls_progress32",
                                           u"ComboBox", u"ListBox", u"ScrollBar"};
  std::u16string up = UpperW(given);
  for (const char16_t* k : kKnown)
    if (UpperW(k) == up) return k;
  return given;
}

// A recursive-descent parser over the preprocessed tokens, with a single cursor, pos_, that the
// helpers move forward. Run() calls Statement() until the end token; Statement() reads the name
// and type, then hands over to the method for that resource, which appends its result to out_.
// Methods consume what they recognise, including a block's closing END, so the next statement
// starts on a fresh token. The first error goes to Fail(), which does not return, so there is no
// recovery.
class Parser {
 public:
  // Both arguments are held by reference and must outlive the parser.
  Parser(const rc::Lexed& lx, ResourceScript& out) : lx_(lx), out_(out) {}

  void Run() {
    while (Peek().kind != Tok::kEnd) Statement();
  }

 private:
  // ---- tokens ----
  const Token& Peek(size_t ahead = 0) const {
    // Clamping to the last token makes reading past the end yield kEnd again. This relies on the
    // token list never being empty.
    size_t i = std::min(pos_ + ahead, lx_.tokens.size() - 1);
    return lx_.tokens[i];
  }
  // Returns the token under the cursor and then steps past it, but never past kEnd. A loop that
  // consumes tokens must therefore test for kEnd itself, or it would spin there. The reference
  // stays valid after later calls because the token list is not modified.
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < lx_.tokens.size() - 1) ++pos_;
    return t;
  }
  bool IsPunct(const char* p, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kPunct && Peek(ahead).text == p;
  }
  // k must be given in upper case. A quoted string never counts as a keyword, whatever its text.
  bool IsKeyword(const char* k) const { return Peek().kind == Tok::kName && Upper(Peek().text) == k; }
  // BEGIN and { are interchangeable, as are END and }, so a block may open with one spelling and
  // close with the other.
  bool IsBegin() const { return IsKeyword("BEGIN") || IsPunct("{"); }
  bool IsEnd() const { return IsKeyword("END") || IsPunct("}"); }
  [[noreturn]] void Fail(const Token& at, const std::string& what) const { rc::Fail(lx_, at, what); }
  static std::string Show(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "the end of the script";
      case Tok::kString: return "\"" + ToUtf8(t.str) + "\"";
      // Prefers the number as written in the script, falling back to its decimal value when the
      // token carries no text.
      case Tok::kNumber: return t.text.empty() ? std::to_string(t.value) : t.text;
      default: return "'" + t.text + "'";
    }
  }
  // The context completes the message, as in "expected ',' after the dialog's x, found 'BEGIN'".
  void Expect(const char* punct, const std::string& context) {
    if (!IsPunct(punct)) Fail(Peek(), "expected '" + std::string(punct) + "' " + context + ", found " + Show(Peek()));
    Next();
  }
  std::u16string String(const std::string& what) {
    if (Peek().kind != Tok::kString) Fail(Peek(), "expected " + what + " in quotes, found " + Show(Peek()));
    return Next().str;
  }

  // ---- expressions ----
  static int Prec(const std::string& op) {
    if (op == "|") return 1;
    if (op == "&") return 2;
    if (op == "+" || op == "-") return 3;
    if (op == "*" || op == "/") return 4;
    return 0;
  }
  // Reads one operand. The unary operators recurse here rather than into Binary(), so they bind
  // tighter than a binary operator: -2 + 3 is 1, not -5.
  long long Primary() {
    const Token& t = Next();
    if (t.kind == Tok::kNumber) return t.value;
    if (t.kind == Tok::kName) {
      std::string up = Upper(t.text);
      if (up == "NOT") Fail(t, "NOT is allowed only in a style");
      long long v;
      // Macros with a value were already expanded by the preprocessor, so a name still present
      // here must be a system symbol. The lookup gets the spelling as written, not the upper-cased
      // copy.
      if (rc::BuiltinSymbol(t.text, v)) return v;
      Fail(t, t.text + " is not defined (a missing #define or #include?)");
    }
    if (t.kind == Tok::kPunct) {
      if (t.text == "-") return -Primary();
      if (t.text == "~") return ~Primary();
      if (t.text == "+") return Primary();
      if (t.text == "(") {
        long long v = Binary(0);
        Expect(")", "to close '('");
        return v;
      }
    }
    Fail(t, "expected a number, found " + Show(t));
  }
  // Precedence climbing: reads an operand, then takes in operators that bind tighter than minPrec.
  // For 1 | 2 + 4, the right side of | is read with minPrec 1 and takes in the +, giving 6, and
  // the result is 7.
  long long Binary(int minPrec) {
    long long left = Primary();
    while (Peek().kind == Tok::kPunct) {
      std::string op = Peek().text;
      int p = Prec(op);
      // Stopping on equal precedence makes operators left-associative: in 10 - 4 - 3 the inner
      // call returns 4 at the second minus, so the result is (10 - 4) - 3 = 3.
      if (p == 0 || p <= minPrec) break;
      const Token& at = Next();
      long long right = Binary(p);
      if (op == "|") left |= right;
      else if (op == "&") left &= right;
      else if (op == "+") left += right;
      else if (op == "-") left -= right;
      else if (op == "*") left *= right;
      else {
        // Checked before dividing so that the error points at the operator in the script.
        if (right == 0) Fail(at, "division by zero");
        left /= right;
      }
    }
    return left;
  }
  long long Expr() { return Binary(0); }
  int Coordinate(const std::string& what) {
    const Token& at = Peek();
    long long v = Expr();
    // Keeps the value within a signed 16-bit range. Negative values pass, for widths and heights
    // as well as positions.
    if (v < -32768 || v > 32767) Fail(at, what + " " + std::to_string(v) + " is out of range");
    return static_cast<int>(v);
  }
  // Splits the expression at its top-level | signs so that NOT can stand before a single term.
  // Binary(1) stops at |, whose precedence is 1, while &, + and the rest still belong to the term.
  // WS_CHILD | NOT WS_VISIBLE puts the first in set and the second in clear.
  StyleValue Style() {
    StyleValue v;
    for (;;) {
      if (IsKeyword("NOT")) {
        Next();
        v.clear |= static_cast<DWORD>(Binary(1));
      } else {
        v.set |= static_cast<DWORD>(Binary(1));
      }
      if (!IsPunct("|")) return v;
      Next();
    }
  }
  WORD Language() {
    long long primary = Expr();
    Expect(",", "between the language and the sub-language");
    long long sub = Expr();
    return MakeLangId(primary, sub);
  }

  // Reads a resource name or id. Quoted strings and unknown identifiers become upper-case text;
  // numbers and system symbols such as VS_VERSION_INFO are evaluated as an id. A name the script
  // defined as a number arrives here as a number token, while a quoted "101" stays text.
  ResourceName Name() {
    const Token& t = Peek();
    ResourceName n;
    long long v;
    if (t.kind == Tok::kString) {
      n.numeric = false;
      n.text = UpperW(Next().str);
    } else if (t.kind == Tok::kName && !rc::BuiltinSymbol(t.text, v)) {
      n.numeric = false;
      n.text = UpperW(FromUtf8(Next().text));
    } else {
      v = Expr();
      if (v < 0 || v > 0xFFFF) Fail(t, "resource id " + std::to_string(v) + " is out of range (0 to 65535)");
      n.id = static_cast<WORD>(v);
    }
    return n;
  }
  void SkipMemoryOptions() {
    while (Peek().kind == Tok::kName && IsMemoryOption(Upper(Peek().text))) Next();
  }
  // Skips from BEGIN to its END.
  void SkipBlock(const Token& owner) {
    // The cursor must be on BEGIN at entry: the first pass raises depth to 1, and the loop ends
    // once the matching END is consumed. Nested blocks only move the count up and down.
    int depth = 0;
    do {
      if (Peek().kind == Tok::kEnd) Fail(owner, "BEGIN without END");
      if (IsBegin()) ++depth;
      else if (IsEnd()) --depth;
      Next();
    } while (depth > 0);
  }

  // ---- statements ----
  void Statement() {
    // LANGUAGE and STRINGTABLE have no name in front, so they must be tested before Name() would
    // take the keyword as one.
    const Token& t = Peek();
    if (IsKeyword("LANGUAGE")) {
      Next();
      language_ = Language();
      return;
    }
    if (IsKeyword("STRINGTABLE")) {
      Next();
      StringTable(t);
      return;
    }
    if (t.kind == Tok::kPunct) Fail(t, "unexpected " + Show(t) + " at the top level");
    ResourceName name = Name();
    const Token& type = Next();
    if (type.kind == Tok::kEnd) Fail(type, "resource " + name.Describe() + " has no type");
    // A type that is not an identifier, such as a number, leaves kind empty and so goes to
    // SkipResource().
    std::string kind = type.kind == Tok::kName ? Upper(type.text) : std::string();
    if (kind == "DIALOG" || kind == "DIALOGEX") Dialog(std::move(name), kind == "DIALOGEX", type);
    else if (kind == "ICON") Icon(std::move(name));
    else if (kind == "VERSIONINFO") Version(type);
    else SkipResource(type);
  }

  void SkipResource(const Token& type) {
    // A file reference ends on the type's line with a string.
    size_t k = pos_;
    bool file = false;
    // The file index is compared as well as the line, because tokens from an included header can
    // carry the same line number.
    while (lx_.tokens[k].kind != Tok::kEnd && lx_.tokens[k].file == type.file && lx_.tokens[k].line == type.line) {
      if (lx_.tokens[k].kind == Tok::kString) file = true;
      ++k;
    }
    // For 1 BITMAP "a.bmp" the string on the type's line marks a file reference, so the cursor
    // jumps to the first token after that line.
    if (file) {
      pos_ = k;
      return;
    }
    // With no string on that line, the data must be in a block. Whatever precedes BEGIN is passed
    // over.
    while (!IsBegin()) {
      if (Peek().kind == Tok::kEnd) Fail(type, "resource of type " + Show(type) + " has no BEGIN");
      Next();
    }
    SkipBlock(type);
  }

  void StringTable(const Token& at) {
    SkipMemoryOptions();
    // A copy, so a LANGUAGE inside the table does not change the one in force for later resources.
    WORD language = language_;
    while (!IsBegin()) {
      if (IsKeyword("LANGUAGE")) {
        Next();
        language = Language();
      } else if (IsKeyword("CHARACTERISTICS") || IsKeyword("VERSION")) {
        Next();
        Expr();
      } else {
        Fail(Peek(), "expected BEGIN after STRINGTABLE, found " + Show(Peek()));
      }
    }
    (void)language;
    Next();
    while (!IsEnd()) {
      if (Peek().kind == Tok::kEnd) Fail(at, "STRINGTABLE without END");
      const Token& idAt = Peek();
      long long id = Expr();
      if (id < 0 || id > 0xFFFF) Fail(idAt, "string id " + std::to_string(id) + " is out of range");
      // The comma is optional; without it, the expression for the id ends at the string.
      if (IsPunct(",")) Next();
      std::u16string text = String("the string");
      // Strings are keyed by id alone, so an id must be unique across all the tables of the
      // script, even in different languages. emplace keeps the first entry and reports the clash.
      if (!out_.strings.emplace(static_cast<UINT>(id), std::move(text)).second)
        Fail(idAt, "string " + std::to_string(id) + " is defined twice");
    }
    Next();
  }

  void Icon(ResourceName name) {
    SkipMemoryOptions();
    IconResource icon;
    icon.name = std::move(name);
    // Takes the language in force at this point; a later LANGUAGE statement does not affect it.
    icon.language = language_;
    icon.file = ToUtf8(String("the icon's file name"));
    out_.icons.push_back(std::move(icon));
  }

  // Here at is the DIALOG or DIALOGEX token. It supplies the file and line stored with the
  // template and the position for errors about the dialog as a whole.
  void Dialog(ResourceName name, bool extended, const Token& at) {
    DialogTemplate d;
    d.name = std::move(name);
    d.extended = extended;
    d.language = language_;
    d.file = lx_.files[static_cast<size_t>(at.file)];
    d.line = at.line;
    const std::string what = "dialog " + d.name.Describe();
    SkipMemoryOptions();
    d.x = Coordinate("x");
    Expect(",", "after the dialog's x");
    d.y = Coordinate("y");
    Expect(",", "after the dialog's y");
    d.cx = Coordinate("width");
    Expect(",", "after the dialog's width");
    d.cy = Coordinate("height");
    // Only DIALOGEX takes a help id. It is evaluated to move past it, and the value is dropped.
    if (extended && IsPunct(",")) {
      Next();
      Expr();  // help id
    }
    bool hasStyle = false, hasCaption = false, hasFont = false;
    StyleValue style;
    // The options may come in any order. A repeated one replaces the earlier value, so a second
    // STYLE does not add to the first.
    while (!IsBegin()) {
      const Token& k = Peek();
      std::string key = k.kind == Tok::kName ? Upper(k.text) : std::string();
      if (k.kind == Tok::kEnd) Fail(at, what + " has no BEGIN");
      Next();
      if (key == "STYLE") {
        style = Style();
        hasStyle = true;
      } else if (key == "EXSTYLE") {
        d.exStyle = Style().Apply(0);
      } else if (key == "CAPTION") {
        d.caption = String("the caption");
        hasCaption = true;
      } else if (key == "FONT") {
        const Token& sizeAt = Peek();
        long long size = Expr();
        if (size <= 0 || size > 200) Fail(sizeAt, "font size " + std::to_string(size) + " is out of range");
        d.fontSize = static_cast<int>(size);
        Expect(",", "between the font size and its face");
        d.fontFace = String("the font's face name");
        for (int extra = 0; extra < 3 && IsPunct(","); ++extra) {  // weight, italic, charset
          Next();
          Expr();
        }
        hasFont = true;
      } else if (key == "LANGUAGE") {
        // Overrides the language for this dialog only; language_ is untouched.
        d.language = Language();
      } else if (key == "MENU" || key == "CLASS") {
        Name();
      } else if (key == "CHARACTERISTICS" || key == "VERSION") {
        Expr();
      } else {
        Fail(k, "unexpected " + Show(k) + " in " + what +
                    " (expected STYLE, EXSTYLE, CAPTION, FONT or BEGIN)");
      }
    }
    // A STYLE statement replaces the default popup style instead of adding to it, so the defaults
    // apply only when none was given.
    d.style = style.Apply(hasStyle ? 0 : (WS_POPUP | WS_BORDER | WS_SYSMENU));
    // CAPTION and FONT add their bits after NOT has been applied, so NOT WS_CAPTION in STYLE has
    // no effect on a dialog that also has a CAPTION.
    if (hasCaption) d.style |= WS_CAPTION;
    if (hasFont) d.style |= DS_SETFONT;
    Next();  // BEGIN
    while (!IsEnd()) {
      if (Peek().kind == Tok::kEnd) Fail(at, what + " has no END");
      d.controls.push_back(Control(what));
    }
    Next();  // END
    // Checked only now because a LANGUAGE option may have changed d.language. The same name may
    // appear once per language; the same name and language together is an error.
    for (const DialogTemplate& other : out_.dialogs)
      if (other.language == d.language && other.name.numeric == d.name.numeric &&
          other.name.id == d.name.id && other.name.text == d.name.text)
        Fail(at, what + " is defined twice (first on line " + std::to_string(other.line) + ")");
    out_.dialogs.push_back(std::move(d));
  }

  // Numbers are kept as decimal text, so icon id 102 becomes "102", the same as if it had been
  // quoted. Only one token is read, not an expression.
  std::u16string ControlText() {
    const Token& t = Peek();
    if (t.kind == Tok::kString) return Next().str;
    if (t.kind == Tok::kNumber) return FromUtf8(std::to_string(Next().value));  // an ordinal (icon id)
    if (t.kind == Tok::kName) return FromUtf8(Next().text);                    // a resource name
    Fail(t, "expected the control's text, found " + Show(t));
  }

  int ControlId(const std::string& what) {
    const Token& at = Peek();
    long long id = Expr();
    // -1 is allowed because static controls commonly use it as IDC_STATIC. It stays -1 in the int
    // and is not folded to 65535.
    if (id < -1 || id > 0xFFFF) Fail(at, what + ": control id " + std::to_string(id) + " is out of range");
    return static_cast<int>(id);
  }

  void Rect(DialogControl& c, const std::string& what, bool sizeOptional) {
    c.x = Coordinate("x");
    Expect(",", "after the x of " + what);
    c.y = Coordinate("y");
    // Only ICON passes sizeOptional. Without a comma after y, the width and height keep their
    // initial values; with one, both must follow.
    if (sizeOptional && !IsPunct(",")) return;
    Expect(",", "after the y of " + what);
    c.cx = Coordinate("width");
    Expect(",", "after the width of " + what);
    c.cy = Coordinate("height");
  }

  // [, style [, exstyle [, help]]]
  void Tail(DialogControl& c, DWORD defaults) {
    StyleValue style;
    if (IsPunct(",")) {
      Next();
      style = Style();
      if (IsPunct(",")) {
        Next();
        c.exStyle = Style().Apply(0);
        if (IsPunct(",")) {
          Next();
          Expr();  // help id
        }
      }
    }
    // The script's style adds to the defaults, and NOT is the way to remove one: a PUSHBUTTON with
    // NOT WS_TABSTOP keeps its other default bits.
    c.style = style.Apply(WS_CHILD | WS_VISIBLE | defaults);
  }

  // Reads one control statement from its keyword to its last argument. The what text, such as
  // "LTEXT in dialog 101", names the place in error messages.
  DialogControl Control(const std::string& dialog) {
    const Token& k = Next();
    DialogControl c;
    c.line = k.line;
    std::string key = k.kind == Tok::kName ? Upper(k.text) : std::string();
    std::string what = key + " in " + dialog;
    for (const ControlKind& kind : kControls) {
      if (key != kind.keyword) continue;
      c.className = kind.cls;
      if (kind.hasText) {
        c.text = ControlText();
        Expect(",", "after the text of " + what);
      }
      c.id = ControlId(what);
      Expect(",", "after the id of " + what);
      Rect(c, what, false);
      Tail(c, kind.defaults);
      return c;
    }
    if (key == "ICON") {
      c.className = u"Static";
      c.text = ControlText();
      Expect(",", "after the icon of " + what);
      c.id = ControlId(what);
      Expect(",", "after the id of " + what);
      Rect(c, what, true);
      Tail(c, SS_ICON);
      return c;
    }
    if (key == "CONTROL") {
      c.text = ControlText();
      Expect(",", "after the text of " + what);
      c.id = ControlId(what);
      Expect(",", "after the id of " + what);
      // The class may be quoted or a bare word, and both go through CanonicalClass(). This
      // reference is still good for the errors below, though the cursor has moved on.
      const Token& cls = Peek();
      if (cls.kind == Tok::kString) c.className = CanonicalClass(Next().str);
      else if (cls.kind == Tok::kName) c.className = CanonicalClass(FromUtf8(Next().text));
      else Fail(cls, "expected the class name of " + what + ", found " + Show(cls));
      if (c.className.empty()) Fail(cls, "empty class name in " + what);
      Expect(",", "after the class of " + what);
      // CONTROL requires a style and puts it before the rectangle, so Tail() cannot be used. The
      // only defaults added are WS_CHILD and WS_VISIBLE.
      StyleValue style = Style();
      Expect(",", "after the style of " + what);
      Rect(c, what, false);
      c.style = style.Apply(WS_CHILD | WS_VISIBLE);
      if (IsPunct(",")) {
        Next();
        c.exStyle = Style().Apply(0);
        if (IsPunct(",")) {
          Next();
          Expr();  // help id
        }
      }
      return c;
    }
    Fail(k, "unknown control statement " + Show(k) + " in " + dialog);
  }

  void Version(const Token& at) {
    VersionInfo v;
    // The fixed statements may come in any order; the first token that is none of them ends the
    // loop and must be BEGIN.
    for (;;) {
      std::string key = Peek().kind == Tok::kName ? Upper(Peek().text) : std::string();
      if (key == "FILEVERSION" || key == "PRODUCTVERSION") {
        Next();
        WORD* parts = key == "FILEVERSION" ? v.fileVersion : v.productVersion;
        // Reads one to four parts. FILEVERSION 1, 2 sets the first two and leaves the others at
        // their initial values.
        for (int i = 0; i < 4; ++i) {
          if (i > 0) {
            if (!IsPunct(",")) break;
            Next();
          }
          parts[i] = static_cast<WORD>(Expr());
        }
      } else if (key == "FILEFLAGSMASK") { Next(); v.fileFlagsMask = static_cast<DWORD>(Expr()); }
      else if (key == "FILEFLAGS") { Next(); v.fileFlags = static_cast<DWORD>(Expr()); }
      else if (key == "FILEOS") { Next(); v.fileOS = static_cast<DWORD>(Expr()); }
      else if (key == "FILETYPE") { Next(); v.fileType = static_cast<DWORD>(Expr()); }
      else if (key == "FILESUBTYPE") { Next(); v.fileSubtype = static_cast<DWORD>(Expr()); }
      else break;
    }
    if (!IsBegin()) Fail(Peek(), "expected BEGIN in VERSIONINFO, found " + Show(Peek()));
    Next();
    VersionBlock(v, u"", at);
    // A script may hold only one version resource, whatever its name or language.
    if (out_.version) Fail(at, "a second VERSIONINFO");
    out_.version = std::move(v);
  }

  // Reads the contents of a block whose BEGIN the caller has consumed, and consumes the matching
  // END itself. A nested BLOCK recurses with its own name, so a string is recorded under the
  // innermost block that holds it.
  void VersionBlock(VersionInfo& v, const std::u16string& block, const Token& at) {
    while (!IsEnd()) {
      if (Peek().kind == Tok::kEnd) Fail(at, "VERSIONINFO without END");
      const Token& k = Next();
      std::string key = k.kind == Tok::kName ? Upper(k.text) : std::string();
      if (key == "BLOCK") {
        std::u16string name = String("the block's name");
        if (!IsBegin()) Fail(Peek(), "expected BEGIN after BLOCK, found " + Show(Peek()));
        Next();
        VersionBlock(v, name, at);
      } else if (key == "VALUE") {
        std::u16string name = String("the value's name");
        std::vector<long long> numbers;
        std::u16string text;
        bool hasText = false;
        // String pieces separated by commas are joined, so "a", "b" gives "ab", while numbers are
        // collected separately.
        while (IsPunct(",")) {
          Next();
          if (Peek().kind == Tok::kString) {
            text += Next().str;
            hasText = true;
          } else {
            numbers.push_back(Expr());
          }
        }
        // The numbers are taken two at a time as language and code page: 0x0804, 1200 yields one
        // pair. The name is matched in this exact case.
        if (name == u"Translation") {
          if (numbers.size() % 2 != 0) Fail(k, "Translation needs language and code page pairs");
          for (size_t i = 0; i + 1 < numbers.size(); i += 2)
            v.translations.emplace_back(static_cast<WORD>(numbers[i]), static_cast<WORD>(numbers[i + 1]));
        } else if (hasText) {
          v.strings.push_back({block, name, text});
        }
      } else {
        Fail(k, "expected BLOCK or VALUE in VERSIONINFO, found " + Show(k));
      }
    }
    Next();  // END
  }

  const rc::Lexed& lx_;
  ResourceScript& out_;
  // Index of the next unread token; it never goes beyond the final kEnd.
  size_t pos_ = 0;
  // Starts at 0 and is changed only by a top-level LANGUAGE statement, which applies to the
  // resources after it.
  WORD language_ = 0;  // LANGUAGE in force
};

}  // namespace

bool ResourceName::Matches(LPCWSTR name) const {
  // Must come first: a name made by MAKEINTRESOURCE is a small number in a pointer, and reading it
  // as a string would access invalid memory. A null name lands here too and is compared as id 0.
  if (IS_INTRESOURCE(name)) return numeric && id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  std::u16string given(name);
  if (given.size() > 1 && given[0] == u'#') {  // "#102" names number 102
    std::string digits = ToUtf8(given.substr(1));
    // Fewer than six digits keeps the value at 99999 or below, so std::stoul cannot overflow; a
    // longer digit string simply does not match. If a non-digit follows the #, the whole text is
    // compared as an ordinary name.
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return numeric && digits.size() < 6 && std::stoul(digits) == id;
  }
  return !numeric && UpperW(given) == text;
}

std::string ResourceName::Describe() const { return numeric ? std::to_string(id) : ToUtf8(text); }

// Returns the first string with this key in script order, whichever block it came from. Case
// matters. The pointer refers into strings, so it lasts only while that list is unchanged; a
// missing key gives null.
const std::u16string* VersionInfo::Find(std::u16string_view key) const {
  for (const VersionString& s : strings)
    if (s.key == key) return &s.value;
  return nullptr;
}

// Returns the first match in script order and does not look at the language, so with several
// translations of a dialog the earliest one is found. Null when none matches.
const DialogTemplate* ResourceScript::FindDialog(LPCWSTR name) const {
  for (const DialogTemplate& d : dialogs)
    if (d.name.Matches(name)) return &d;
  return nullptr;
}

// As with dialogs, the first match wins regardless of language, and the pointer is into the
// script's own list.
const IconResource* ResourceScript::FindIcon(LPCWSTR name) const {
  for (const IconResource& i : icons)
    if (i.name.Matches(name)) return &i;
  return nullptr;
}

ResourceScript ParseResourceScript(const std::string& fileName, std::string_view text,
                                   const IncludeLoader& loadInclude) {
  // Preprocessing runs to completion before parsing starts. The result must stay alive through
  // Run(), since the parser only refers to it.
  rc::Lexed lx = rc::Preprocess(fileName, text, loadInclude);
  ResourceScript script;
  script.file = fileName;
  script.macros = lx.macros;
  Parser(lx, script).Run();
  return script;
}

}  // namespace ce::host
