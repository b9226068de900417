// posix/screen_draw.cpp - a dialog as text: a box, the caption bar, the controls.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <algorithm>

#include "ce/text.h"
#include "core/screen.h"
#include "posix/window_table.h"

namespace ce::host {

namespace {

constexpr int kUnitsPerColumn = 4;
constexpr int kUnitsPerRow = 8;

// Columns per dialog unit across, as a fraction: one column is 4 units (a
// dialog unit is a quarter of the font's average character), unless a text
// would then not fit its control. The unit draws in a proportional font in
// which "Updating..." fits 38 units; a terminal gives every character a
// whole column, so the dialog is drawn wider until each text fits as the
// unit shows it (at most twice as wide).
struct Scale {
  long long columns = 1;
  long long units = kUnitsPerColumn;
  int Column(long long x) const { return static_cast<int>(x * columns / units); }
  int ColumnsUp(long long x) const { return static_cast<int>((x * columns + units - 1) / units); }
};

std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

int Columns(const std::u32string& s) {
  int n = 0;
  for (char32_t c : s) n += CharColumns(c);
  return n;
}

struct Cell {
  std::string glyph = " ";  // what the column shows
  bool covered = false;     // the right half of a wide character
};

class Canvas {
 public:
  Canvas(int cols, int rows) : cols_(cols), rows_(rows), cells_(static_cast<size_t>(cols * rows)) {}

  // Puts a text at (col, row), not beyond `limit`; returns the column after it.
  int Put(int col, int row, const std::u32string& text, int limit) {
    limit = std::min(limit, cols_);
    if (row < 0 || row >= rows_) return col;
    for (char32_t c : text) {
      int w = CharColumns(c);
      if (w == 0) continue;
      if (col < 0) {
        col += w;
        continue;
      }
      if (col + w > limit) break;
      Cell& cell = At(col, row);
      cell.glyph = Utf8Of(c);
      cell.covered = false;
      if (w == 2) At(col + 1, row) = Cell{"", true};
      col += w;
    }
    return col;
  }
  void Put(int col, int row, const char* ascii, int limit) {
    std::u32string s;
    for (const char* p = ascii; *p; ++p) s += static_cast<char32_t>(static_cast<unsigned char>(*p));
    Put(col, row, s, limit);
  }
  void PutGlyph(int col, int row, const char* glyph) {
    if (col >= 0 && col < cols_ && row >= 0 && row < rows_) At(col, row) = Cell{glyph, false};
  }
  std::string Row(int row) const {
    std::string s;
    for (int c = 0; c < cols_; ++c) s += cells_[static_cast<size_t>(row * cols_ + c)].glyph;
    return s;
  }

 private:
  Cell& At(int col, int row) { return cells_[static_cast<size_t>(row * cols_ + col)]; }
  int cols_, rows_;
  std::vector<Cell> cells_;
};

// Splits a text into lines of at most `width` columns: at line breaks, at the
// last blank that fits, or anywhere (CJK text has no blanks).
std::vector<std::u32string> Wrap(const std::u32string& text, int width, bool wrap) {
  std::vector<std::u32string> lines;
  std::u32string line;
  int used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == U'\r') continue;
    if (c == U'\n') {
      lines.push_back(line);
      line.clear();
      used = 0;
      continue;
    }
    if (c == U'\t') c = U' ';
    int w = CharColumns(c);
    if (used + w > width && wrap && !line.empty()) {
      size_t blank = line.find_last_of(U' ');
      if (c != U' ' && blank != std::u32string::npos && blank > 0) {
        std::u32string rest = line.substr(blank + 1);
        line.resize(blank);
        lines.push_back(line);
        line = rest;
      } else {
        lines.push_back(line);
        line.clear();
      }
      used = Columns(line);
      if (c == U' ' && line.empty()) continue;  // no blank at a line's start
    }
    line += c;
    used += w;
  }
  lines.push_back(line);
  return lines;
}

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

void DrawControl(Canvas& canvas, const ScreenControl& c, const Scale& scale, int cols, int rows) {
  int c0 = scale.Column(c.units.left);
  int r0 = c.units.top / kUnitsPerRow;
  int c1 = std::min(cols, std::max(c0 + 1, scale.Column(c.units.right)));
  int r1 = std::min(rows, std::max(r0 + 1, (static_cast<int>(c.units.bottom) + kUnitsPerRow / 2) / kUnitsPerRow));
  int width = c1 - c0;
  if (width <= 0 || r0 >= rows) return;
  std::u32string text = CodePoints(c.text);
  std::u16string cls = Lower(c.className);

  if (cls == u"static") {
    DWORD type = c.style & SS_TYPEMASK;
    if (type == SS_ICON) return;  // pictures are not drawn
    std::vector<std::u32string> lines = Wrap(text, width, type != SS_LEFTNOWORDWRAP);
    for (size_t i = 0; i < lines.size() && r0 + static_cast<int>(i) < r1; ++i) {
      int pad = width - Columns(lines[i]);
      int col = c0;
      if (type == SS_CENTER && pad > 0) col += pad / 2;
      if (type == SS_RIGHT && pad > 0) col += pad;
      canvas.Put(col, r0 + static_cast<int>(i), lines[i], c1);
    }
    return;
  }
  if (cls == u"button") {
    DWORD type = c.style & BS_TYPEMASK;
    if (type == BS_GROUPBOX) {
      int bottom = std::max(r0, r1 - 1);
      for (int col = c0; col < c1; ++col) {
        canvas.PutGlyph(col, r0, "─");
        if (bottom > r0) canvas.PutGlyph(col, bottom, "─");
      }
      for (int row = r0; row <= bottom; ++row) {
        canvas.PutGlyph(c0, row, row == r0 ? "┌" : row == bottom ? "└" : "│");
        canvas.PutGlyph(c1 - 1, row, row == r0 ? "┐" : row == bottom ? "┘" : "│");
      }
      if (!text.empty()) canvas.Put(c0 + 1, r0, U" " + text + U" ", c1 - 1);
      return;
    }
    const char* mark = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ? "[ ] "
                       : type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ? "( ) "
                                                                              : nullptr;
    int row = r0 + (r1 - r0 - 1) / 2;
    if (mark) {
      canvas.Put(c0, row, mark, c1);
      canvas.Put(c0 + 4, row, text, c1);
      return;
    }
    std::u32string label = U"[ " + text + U" ]";
    int col = c0 + std::max(0, (width - Columns(label)) / 2);
    canvas.Put(col, row, label, c1);
    return;
  }
  if (cls == u"msctls_progress32") {
    int row = r0 + (r1 - r0 - 1) / 2;
    int inner = std::max(0, width - 2);
    long long span = static_cast<long long>(c.rangeHigh) - c.rangeLow;
    long long done = span > 0 ? (static_cast<long long>(c.position) - c.rangeLow) * inner / span : 0;
    done = std::clamp<long long>(done, 0, inner);
    canvas.Put(c0, row, "[", c1);
    for (int i = 0; i < inner; ++i) canvas.PutGlyph(c0 + 1 + i, row, i < done ? "#" : ".");
    canvas.Put(c0 + 1 + inner, row, "]", c1);
    return;
  }
  // Edit boxes and anything else: the text in brackets.
  canvas.Put(c0, r0, U"[" + text, c1 - 1);
  canvas.Put(c1 - 1, r0, "]", c1);
}

// The columns a control needs to show its text as the unit does: a static
// text in no more lines than its height holds, a button's or a group box's
// label whole. 0 for controls that fit any width.
int ColumnsNeeded(const ScreenControl& c) {
  std::u32string text = CodePoints(c.text);
  if (text.empty()) return 0;
  std::u16string cls = Lower(c.className);
  if (cls == u"static") {
    DWORD type = c.style & SS_TYPEMASK;
    if (type == SS_ICON) return 0;
    const size_t lines = static_cast<size_t>(std::max(1, static_cast<int>(c.units.bottom - c.units.top) / kUnitsPerRow));
    const bool wrap = type != SS_LEFTNOWORDWRAP;
    int widest = 0;
    for (const std::u32string& l : Wrap(text, 1 << 20, false)) widest = std::max(widest, Columns(l));
    if (!wrap) return widest;
    // The narrowest width at which the wrapped text takes no more lines.
    for (int width = 1; width < widest; ++width)
      if (Wrap(text, width, true).size() <= lines) return width;
    return widest;
  }
  // "┌ text ┐", "[ ] text" and "[ text ]" all take four columns beside the text.
  if (cls == u"button") return Columns(text) + 4;
  return 0;
}

Scale ScaleOf(const ScreenDialog& d) {
  Scale scale;
  for (const ScreenControl& c : d.controls) {
    if (!c.visible) continue;
    const long long need = ColumnsNeeded(c);
    const long long width = static_cast<long long>(c.units.right) - c.units.left;
    if (need <= 0 || width <= 0) continue;
    if (need * scale.units > scale.columns * width) {  // need / width > columns / units
      scale.columns = need;
      scale.units = width;
    }
  }
  // Never more than twice as wide as at 4 units a column.
  if (scale.columns * kUnitsPerColumn > 2 * scale.units) {
    scale.columns = 1;
    scale.units = kUnitsPerColumn / 2;
  }
  return scale;
}

}  // namespace

// Code points of a UTF-16 text (unpaired surrogates become U+FFFD).
std::u32string CodePoints(const std::u16string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += U'\uFFFD';
    } else {
      out += u;
    }
  }
  return out;
}

int CharColumns(char32_t c) {
  if (c == 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c >= 0x0300 && c <= 0x036F) return 0;  // combining marks
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

std::vector<std::string> DrawDialog(const ScreenDialog& d) {
  const Scale scale = ScaleOf(d);
  int cols = std::max(8, scale.ColumnsUp(d.cx));
  int rows = std::max(1, (d.cy + kUnitsPerRow - 1) / kUnitsPerRow);
  Canvas client(cols, rows);
  for (const ScreenControl& c : d.controls)
    if (c.visible) DrawControl(client, c, scale, cols, rows);

  std::string rule;
  for (int i = 0; i < cols; ++i) rule += "─";
  std::vector<std::string> lines;
  lines.push_back("┌" + rule + "┐");
  if ((d.style & WS_CAPTION) == WS_CAPTION) {
    Canvas bar(cols, 1);
    const char* button = (d.exStyle & WS_EX_CAPTIONOKBTN) ? "[OK]" : (d.style & WS_SYSMENU) ? "[X]" : "";
    int buttonCols = static_cast<int>(std::char_traits<char>::length(button));
    bar.Put(1, 0, CodePoints(d.caption), cols - buttonCols - 2);
    bar.Put(cols - buttonCols - 1, 0, button, cols);
    lines.push_back("│" + bar.Row(0) + "│");
    lines.push_back("├" + rule + "┤");
  }
  for (int r = 0; r < rows; ++r) lines.push_back("│" + client.Row(r) + "│");
  lines.push_back("└" + rule + "┘");
  return lines;
}

std::optional<ScreenDialog> ScreenOf(HWND dialog) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(dialog);
  if (!w || !w->isDialog) return std::nullopt;
  ScreenDialog d;
  d.caption = w->text;
  d.style = w->style;
  d.exStyle = w->exStyle;
  d.cx = w->units.right - w->units.left;
  d.cy = w->units.bottom - w->units.top;
  for (HWND h : w->children) {
    Window* c = FindWindowLocked(h);
    if (!c) continue;
    ScreenControl sc;
    sc.className = c->className;
    sc.style = c->style;
    sc.text = c->text;
    sc.units = c->units;
    sc.visible = (c->style & WS_VISIBLE) != 0;
    sc.rangeLow = c->rangeLow;
    sc.rangeHigh = c->rangeHigh;
    sc.position = c->position;
    d.controls.push_back(std::move(sc));
  }
  return d;
}

}  // namespace ce::host
