// posix/messagebox.cpp - MessageBoxW: recorded in run/ui.log, drawn and
// answered on a terminal, dismissed at once without one.
//
// The box has no window of its own: nothing else of the unit needs to find
// it, and its lines in ui.log are its own ("messagebox ...", see
// core/window_uilog.cpp), not a dialog's. The button sets and those lines
// are shared with the Windows build (core/messagebox_log.h).
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ce/errors.h"
#include "ce/text.h"
#include "ce/window.h"
#include "core/clock.h"
#include "core/image.h"
#include "core/messagebox_log.h"
#include "core/screen.h"
#include "core/trace.h"
#include "core/window_events.h"
#include "posix/window_table.h"

namespace ce::host {

namespace {

constexpr int kTextColumns = 48;  // where the box's text wraps
constexpr int kShownUnitMs = 300;  // how long a box answered without input stays on the terminal

using Buttons = MessageBoxButtons;

const char* ButtonLabel(int id) { return MessageBoxButtonLabel(id); }

const char* IconMark(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONSTOP: return "(X)";
    case MB_ICONQUESTION: return "(?)";
    case MB_ICONEXCLAMATION: return "(!)";
    case MB_ICONINFORMATION: return "(i)";
  }
  return nullptr;
}

std::u16string Units(const std::u32string& s) {
  std::u16string out;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

int Columns(const std::u32string& s) {
  int n = 0;
  for (char32_t c : s) n += CharColumns(c);
  return n;
}

// The text in lines of at most `width` columns: at line breaks, at the last
// blank that fits, or anywhere.
std::vector<std::u32string> Wrap(const std::u32string& text, int width) {
  std::vector<std::u32string> lines;
  std::u32string line;
  for (char32_t c : text) {
    if (c == U'\r') continue;
    if (c == U'\n') {
      lines.push_back(line);
      line.clear();
      continue;
    }
    if (c == U'\t') c = U' ';
    if (Columns(line) + CharColumns(c) > width && !line.empty()) {
      size_t blank = line.find_last_of(U' ');
      std::u32string rest;
      if (c != U' ' && blank != std::u32string::npos && blank > 0) {
        rest = line.substr(blank + 1);
        line.resize(blank);
      }
      lines.push_back(line);
      line = rest;
      if (c == U' ' && line.empty()) continue;
    }
    line += c;
  }
  lines.push_back(line);
  return lines;
}

ScreenControl Label(const std::u16string& text, int col, int row, int cols) {
  ScreenControl c;
  c.className = u"Static";
  c.style = SS_LEFTNOWORDWRAP;
  c.text = text;
  c.units = RECT{col * 4, row * 8, (col + cols) * 4, (row + 1) * 8};
  return c;
}

std::string Hint(const Buttons& set, int defaultId) {
  std::string hint = "(Enter: ";
  hint += ButtonLabel(defaultId);
  for (int id : set.ids) {
    if (id == defaultId) continue;
    hint += std::string(", ") + ButtonLabel(id)[0] + " Enter: " + ButtonLabel(id);
  }
  return hint + ")\n";
}

std::string Drawing(const std::u16string& caption, const std::u16string& text, UINT type, const Buttons& set) {
  ScreenDialog d;
  d.caption = caption;
  d.style = WS_CAPTION;
  const char* mark = IconMark(type);
  const int textCol = mark ? 5 : 1;
  std::vector<std::u32string> lines = Wrap(CodePoints(text), kTextColumns);
  int textCols = 0;
  for (const std::u32string& l : lines) textCols = std::max(textCols, Columns(l));
  std::string row;
  for (int id : set.ids) row += std::string(row.empty() ? "" : "  ") + "[ " + ButtonLabel(id) + " ]";
  const int buttonCols = static_cast<int>(row.size());
  const int cols = std::max({textCol + textCols + 1, buttonCols + 2, Columns(CodePoints(caption)) + 4, 16});
  if (mark) d.controls.push_back(Label(FromUtf8(mark), 1, 0, 3));
  int r = 0;
  for (const std::u32string& l : lines) d.controls.push_back(Label(Units(l), textCol, r++, cols - textCol));
  d.controls.push_back(Label(FromUtf8(row), (cols - buttonCols) / 2, r + 1, buttonCols));
  d.cx = cols * 4;
  d.cy = (r + 2) * 8;
  std::string frame = "\n" + ProgramName() + "[" + std::to_string(::getpid()) + "] messagebox\n";
  for (const std::string& l : DrawDialog(d)) frame += l + "\n";
  return frame;
}

// The button a typed line stands for, or 0 when it stands for none.
int AnswerOf(const std::string& line, const Buttons& set, int defaultId) {
  auto has = [&](int id) { return std::find(set.ids.begin(), set.ids.end(), id) != set.ids.end(); };
  if (line.find('\x1b') != std::string::npos) {
    if (has(IDCANCEL)) return IDCANCEL;
    return set.ids.size() == 1 ? set.ids[0] : 0;  // a lone OK is also Escape's
  }
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return defaultId;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[first])));
  for (int id : set.ids)
    if (ButtonLabel(id)[0] == c) return id;
  return 0;
}

// One box waiting on a terminal for its answer.
struct Waiting {
  std::mutex lock;
  int answer = 0;                        // 0 until answered
  std::shared_ptr<MessageQueue> queue;   // the waiting thread's, woken by the answer
};

// Waits for the answer typed on the terminal, handling this thread's
// messages meanwhile. Returns the button, or 0 when WM_QUIT came first
// (it is posted again for the caller's loop).
int WaitOnTerminal(const Buttons& set, int defaultId, const std::string& frame) {
  auto w = std::make_shared<Waiting>();
  w->queue = CurrentQueue();
  int taker = PushLineTaker([w, &set, defaultId, frame](const std::string& line) {
    int id = AnswerOf(line, set, defaultId);
    if (!id) {
      ScreenWrite(frame + Hint(set, defaultId));
      return;
    }
    {
      std::lock_guard g(w->lock);
      if (w->answer) return;
      w->answer = id;
    }
    std::lock_guard g(w->queue->lock);
    w->queue->posted.push_back(MSG{nullptr, WM_NULL, 0, 0, 0, {0, 0}});
    w->queue->wake.notify_all();
  });
  int answer = 0;
  for (;;) {
    {
      std::lock_guard g(w->lock);
      answer = w->answer;
    }
    if (answer) break;
    MSG m;
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (r < 0 || (!m.hwnd && m.message == WM_NULL)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  PopLineTaker(taker);
  return answer;
}

std::string Hex(std::uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

}  // namespace ce::host

namespace ce {

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  using namespace host;
  const Buttons* buttons = MessageBoxButtonsOf(type);
  if (!buttons) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Buttons& set = *buttons;
  const int defaultId = MessageBoxDefault(type, set);
  const std::u16string cap = caption ? caption : u"Error";
  const std::u16string body = text ? text : u"";

  Trace("MessageBoxW owner " + Hex(reinterpret_cast<std::uintptr_t>(owner)) + " type " + Hex(type));
  UiLogMessageBoxShown(cap, body, type);

  int answer = defaultId;
  if (ScreenEnabled()) {
    std::string frame = Drawing(cap, body, type, set);
    if (ScreenInput()) {
      ScreenWrite(frame + Hint(set, defaultId));
      int typed = WaitOnTerminal(set, defaultId, frame);
      if (typed) answer = typed;
    } else {
      ScreenWrite(frame + "(no input: " + ButtonLabel(defaultId) + ")\n");
      // Answered at once, but shown for a moment as a person would see it:
      // the dialogs behind it (the updater's bar, caught up by its timer)
      // are drawn as they stand when it comes.
      std::this_thread::sleep_for(RealDuration(kShownUnitMs));
    }
  } else {
    Trace("MessageBoxW: no terminal, dismissed with " + std::string(ButtonLabel(defaultId)));
  }
  UiLogMessageBoxAnswered(cap, body, answer);
  return answer;
}

}  // namespace ce
