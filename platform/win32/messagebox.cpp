// win32/messagebox.cpp - MessageBoxW: Windows' own box, answered by itself
// when nobody is there to answer it.
//
// The box is shown as Windows shows it. run/ui.log gets the same two lines
// as on the host (core/messagebox_log.h): "shown" once the box is on the
// screen, "answered <id>" when it is gone. A run without a person (tests,
// CI) has to go on, so the box is answered the way the host answers a box
// without a terminal, with its default button, as soon as it has been
// painted. UNIT_BOX_WAIT_MS says how (real milliseconds, whatever the time
// scale):
//   unset, empty or 0   answered at once, once painted
//   N                   answered after N ms on the screen (screenshots)
//   person              left for a person to click
// Any other value is reported on stderr and taken as 0.
//
// How: a CBT hook of this thread, set for the length of the call, catches
// the box's window as Windows makes it and puts a procedure of ours under
// the box's own. When the box first turns visible, that procedure writes
// the "shown" line and starts a window timer of the box; Windows hands out
// a timer's message only when nothing is left to paint, so the answer
// (WM_COMMAND with the default button, as a click gives) comes after the
// box is on the screen.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>

#include "ce/errors.h"
#include "ce/text.h"
#include "ce/window.h"
#include "core/messagebox_log.h"
#include "core/trace.h"
#include "win32/window_native.h"

namespace ce {

namespace {

enum class Answering { kByItself, kByPerson };

struct Setting {
  Answering how = Answering::kByItself;  // who answers
  UINT waitMs = 0;                        // kByItself: real time on the screen first
};

constexpr UINT_PTR kAnswerTimer = 0x51A7;  // the box's timer that answers it
constexpr UINT kLongestWaitMs = 24u * 60u * 60u * 1000u;

Setting ReadSetting() {
  Setting s;
  wchar_t value[64];
  ::DWORD n = ::GetEnvironmentVariableW(L"UNIT_BOX_WAIT_MS", value, 64);
  if (n == 0) return s;
  std::wstring text = n < 64 ? std::wstring(value, n) : std::wstring(L"?");
  if (::lstrcmpiW(text.c_str(), L"person") == 0) {
    s.how = Answering::kByPerson;
    return s;
  }
  wchar_t* end = nullptr;
  unsigned long ms = std::wcstoul(text.c_str(), &end, 10);
  if (text.empty() || *end || text[0] == L'-' || text[0] == L'+' || ms > kLongestWaitMs) {
    static std::once_flag warned;
    std::call_once(warned, [&] {
      std::fprintf(stderr, "UNIT_BOX_WAIT_MS=%s: not a number of milliseconds (up to %u) or \"person\"; "
                   "message boxes are answered at once\n", ToUtf8(win32::Unit(text.c_str())).c_str(),
                   kLongestWaitMs);
    });
    host::Trace("MessageBoxW: UNIT_BOX_WAIT_MS is not usable: answered at once");
    return s;
  }
  s.waitMs = static_cast<UINT>(ms);
  return s;
}

// One box on the screen of this thread.
struct Box {
  Setting setting;               // how it is answered
  int answer = IDOK;             // its default button
  std::u16string caption;        // for ui.log
  std::u16string text;
  UINT type = 0;
  ::HWND window = nullptr;       // the box, once Windows has made it
  ::WNDPROC previous = nullptr;  // the box's own procedure, under ours
  bool shown = false;            // the "shown" line is written
  Box* outer = nullptr;          // a box that was up on this thread before
};

thread_local Box* tBox = nullptr;  // the innermost box of this thread

Box* BoxOf(::HWND h) {
  for (Box* b = tBox; b; b = b->outer)
    if (b->window == h) return b;
  return nullptr;
}

LRESULT CALLBACK BoxProc(::HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  Box* b = BoxOf(h);
  if (!b || !b->previous) return ::DefWindowProcW(h, msg, wParam, lParam);
  if (msg == WM_TIMER && wParam == kAnswerTimer) {
    ::KillTimer(h, kAnswerTimer);
    host::Trace("MessageBoxW: answered by the layer with " + std::string(host::MessageBoxButtonLabel(b->answer)));
    ::PostMessageW(h, WM_COMMAND, MAKEWPARAM(b->answer, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(h, b->answer)));
    return 0;
  }
  LRESULT result = ::CallWindowProcW(b->previous, h, msg, wParam, lParam);
  if (!b->shown && ::IsWindowVisible(h)) {
    b->shown = true;
    host::UiLogMessageBoxShown(b->caption, b->text, b->type);
    if (b->setting.how == Answering::kByItself)
      ::SetTimer(h, kAnswerTimer, b->setting.waitMs < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : b->setting.waitMs,
                 nullptr);
  }
  return result;
}

bool IsDialogClass(::HWND h) {
  wchar_t name[16];
  return ::GetClassNameW(h, name, 16) > 0 && ::lstrcmpW(name, L"#32770") == 0;
}

LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam) {
  Box* b = tBox;
  if (code == HCBT_CREATEWND && b && !b->window) {
    auto h = reinterpret_cast<::HWND>(wParam);
    const auto* create = reinterpret_cast<const ::CBT_CREATEWNDW*>(lParam);
    if (!(create->lpcs->style & WS_CHILD) && IsDialogClass(h)) {
      b->window = h;
      b->previous = reinterpret_cast<::WNDPROC>(::GetWindowLongPtrW(h, GWLP_WNDPROC));
      ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoxProc));
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string Hex(std::uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const host::MessageBoxButtons* set = host::MessageBoxButtonsOf(type);
  if (!set) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Box box;
  box.setting = ReadSetting();
  box.answer = host::MessageBoxDefault(type, *set);
  box.caption = caption ? caption : u"Error";
  box.text = text ? text : u"";
  box.type = type;
  host::Trace("MessageBoxW owner " + Hex(reinterpret_cast<std::uintptr_t>(owner)) + " type " + Hex(type));

  box.outer = tBox;
  tBox = &box;
  ::HHOOK hook = ::SetWindowsHookExW(WH_CBT, &CbtProc, nullptr, ::GetCurrentThreadId());
  int answer = 0;
  if (hook || box.setting.how == Answering::kByPerson) {
    answer = ::MessageBoxW(win32::Native(owner), win32::Wide(box.text.c_str()), win32::Wide(box.caption.c_str()),
                           type);
    if (!answer) host::Trace("MessageBoxW: Windows showed no box (error " + std::to_string(::GetLastError()) + ")");
  } else {
    // Without the hook nothing would answer the box: it is not shown.
    host::Trace("MessageBoxW: no hook (error " + std::to_string(::GetLastError()) + "): not shown");
  }
  if (hook) ::UnhookWindowsHookEx(hook);
  tBox = box.outer;

  if (!box.shown) host::UiLogMessageBoxShown(box.caption, box.text, type);
  if (!answer) answer = box.answer;  // as the host answers a box nobody sees
  host::UiLogMessageBoxAnswered(box.caption, box.text, answer);
  return answer;
}

}  // namespace ce
