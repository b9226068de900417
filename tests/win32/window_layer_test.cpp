// The window layer of the Windows build in this process, under Wine: real
// windows, a real progress bar and real message boxes, and the run/ui.log
// and trace.log lines the host writes for the same calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ce/commctrl.h"
#include "ce/errors.h"
#include "ce/window.h"
#include "package_fixture.h"
#include "win_unit.h"

namespace {

using qztest::TempUnit;

// Hands each message to the default procedure, so the log lines come from the layer's calls and
// not from handling in the test.
ce::LRESULT Plain(ce::HWND h, ce::UINT msg, ce::WPARAM wParam, ce::LPARAM lParam) {
  return ce::DefWindowProcW(h, msg, wParam, lParam);
}

// A top-level window of a class of this test, made through the layer.
ce::HWND MakeWindow(const char16_t* title) {
  // The initializer runs once per process, on the first call, so the tests share one registration;
  // registering the same class name again would fail. A failed registration is remembered too, and
  // each later call then returns nullptr.
  static const bool registered = [] {
    ce::WNDCLASSW wc{};
    wc.lpfnWndProc = &Plain;
    wc.lpszClassName = u"QzLayerTest";
    return ce::RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return ce::CreateWindowExW(0, u"QzLayerTest", title, ce::WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                             nullptr);
}

// The ui.log events (without time and process) that came after `skip` of them.
std::vector<std::string> EventsAfter(const TempUnit& image, size_t skip) {
  // Capping `skip` at the number of events keeps the start iterator inside the vector: with fewer
  // events than `skip` the result is empty.
  std::vector<std::string> all = qztest::Events(image.UiLog());
  return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
}

// One window goes through all the steps, and each step starts from the state the one before left,
// so their order is part of the test.
TEST(Win32WindowLayer, ShowTextAndDestroyAreLoggedAsOnTheHost) {
  TempUnit image;
  ce::HWND w = MakeWindow(u"Layer");
  ASSERT_NE(w, nullptr) << ce::GetLastError();
  struct Step {
    const char* what;
    // True when the call returned what the step expects. ShowWindow returns the earlier
    // visibility, not success: 0 for a window that was hidden, nonzero for one already shown.
    bool (*act)(ce::HWND);
    std::vector<std::string> lines;  // what ui.log gains
  } steps[] = {
      {"shown", [](ce::HWND h) { return ce::ShowWindow(h, ce::SW_SHOW) == 0; }, {"window \"Layer\" shown"}},
      {"shown again", [](ce::HWND h) { return ce::ShowWindow(h, ce::SW_SHOW) != 0; }, {}},
      {"text", [](ce::HWND h) { return ce::SetWindowTextW(h, u"Say \"hi\"") != 0; },
       {"window \"Layer\" text \"Say \\\"hi\\\"\""}},
      {"hidden", [](ce::HWND h) { return ce::ShowWindow(h, ce::SW_HIDE) != 0; }, {"window \"Layer\" hidden"}},
      {"shown once more", [](ce::HWND h) { return ce::ShowWindow(h, ce::SW_SHOWNORMAL) == 0; },
       {"window \"Layer\" shown"}},
      // Windows hides a window it destroys; a person sees it go, not hide.
      {"destroyed while shown", [](ce::HWND h) { return ce::DestroyWindow(h) != 0; },
       {"window \"Layer\" destroyed"}},
  };
  // The window was made without WS_VISIBLE, so it starts hidden and its creation logs no "shown"
  // line.
  EXPECT_EQ(qztest::Events(image.UiLog()), std::vector<std::string>{"window \"Layer\" created"});
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t before = qztest::Events(image.UiLog()).size();
    EXPECT_TRUE(s.act(w));
    EXPECT_EQ(EventsAfter(image, before), s.lines);
  }
  EXPECT_FALSE(ce::IsWindow(w));
  EXPECT_FALSE(ce::DestroyWindow(w));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_WINDOW_HANDLE);
}

// The steps share one bar: position 5, then 50 cut to 12, then 7 under the shorter range, then 7 -
// 3 = 4. A step that changes neither range nor position must add no line.
TEST(Win32WindowLayer, ProgressBarLogsWhatChanged) {
  TempUnit image;
  ce::HWND w = MakeWindow(u"Bar");
  ASSERT_NE(w, nullptr);
  // For a child window the menu argument carries the control id, here the 1000 that the log lines
  // name.
  ce::HWND bar = ce::CreateWindowExW(0, ce::PROGRESS_CLASSW, u"P", ce::WS_CHILD | ce::WS_VISIBLE, 10, 10, 100, 10, w,
                                     reinterpret_cast<ce::HMENU>(1000), nullptr, nullptr);
  ASSERT_NE(bar, nullptr) << ce::GetLastError();
  // PBM_SETRANGE takes both limits in one LPARAM, the low limit in the low word: packed(0, 12) is
  // 12 * 65536 = 786432.
  auto packed = [](int low, int high) { return static_cast<ce::LPARAM>(ce::MAKELPARAM(static_cast<ce::WORD>(low), static_cast<ce::WORD>(high))); };
  struct Step {
    const char* what;
    ce::UINT msg;
    ce::WPARAM wParam;
    ce::LPARAM lParam;
    std::vector<std::string> lines;  // what ui.log gains
  } steps[] = {
      {"range", ce::PBM_SETRANGE, 0, packed(0, 12), {"window \"Bar\" control 1000 progress range 0 12"}},
      {"the same range again", ce::PBM_SETRANGE, 0, packed(0, 12), {}},
      {"position", ce::PBM_SETPOS, 5, 0, {"window \"Bar\" control 1000 progress pos 5"}},
      {"the same position again", ce::PBM_SETPOS, 5, 0, {}},
      {"above the range: a full bar", ce::PBM_SETPOS, 50, 0, {"window \"Bar\" control 1000 progress pos 12"}},
      {"a range below the position moves it",
       ce::PBM_SETRANGE, 0, packed(0, 7),
       {"window \"Bar\" control 1000 progress range 0 7", "window \"Bar\" control 1000 progress pos 7"}},
      {"delta", ce::PBM_DELTAPOS, static_cast<ce::WPARAM>(-3), 0, {"window \"Bar\" control 1000 progress pos 4"}},
      {"reading changes nothing", ce::PBM_GETPOS, 0, 0, {}},
  };
  const size_t created = qztest::Events(image.UiLog()).size();
  EXPECT_EQ(qztest::Events(image.UiLog()).back(), "window \"Bar\" control 1000 progress \"P\"");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const size_t before = qztest::Events(image.UiLog()).size();
    ce::SendMessageW(bar, s.msg, s.wParam, s.lParam);
    EXPECT_EQ(EventsAfter(image, before), s.lines);
  }
  // With wParam 0 PBM_GETRANGE returns the high limit, and with lParam 0 it fills no structure.
  EXPECT_EQ(ce::SendMessageW(bar, ce::PBM_GETRANGE, 0, 0), 7);
  EXPECT_EQ(ce::SendMessageW(bar, ce::PBM_GETPOS, 0, 0), 4);
  // The bar goes with its window: one line for the window only.
  const size_t before = qztest::Events(image.UiLog()).size();
  EXPECT_GT(before, created);
  ce::DestroyWindow(w);
  EXPECT_EQ(EventsAfter(image, before), std::vector<std::string>{"window \"Bar\" destroyed"});
}

TEST(Win32WindowLayer, TimersAreTracedInUnitTime) {
  TempUnit image;
  ce::HWND w = MakeWindow(u"Timer");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(ce::SetTimer(w, 7, 50, nullptr), 0u);
  ce::MSG m{};
  // The filter lets only timer messages of this window through, and the call blocks until one
  // comes. A result of 0 or -1 ends the loop as well; the check on `m.message` then fails.
  while (ce::GetMessageW(&m, w, ce::WM_TIMER, ce::WM_TIMER) > 0 && m.message != ce::WM_TIMER) {
  }
  EXPECT_EQ(m.message, ce::WM_TIMER);
  EXPECT_EQ(m.wParam, 7u);
  // The first call removes the timer; the second finds none, returns false and must leave no
  // second "killed" line in the trace.
  EXPECT_TRUE(ce::KillTimer(w, 7));
  EXPECT_FALSE(ce::KillTimer(w, 7));
  const std::vector<std::string> trace = qztest::Events(TempUnit::Read(image.run() / "trace.log"));
  EXPECT_NE(std::find(trace.begin(), trace.end(), "timer 7 set 50"), trace.end());
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "timer 7 killed"), 1);
  ce::DestroyWindow(w);
}

// Without a person each box goes with its default button; the lines are
// the host's.
TEST(Win32WindowLayer, MessageBoxesTakeTheirDefaultButton) {
  struct Case {
    ce::UINT type;
    int answer;
    const char* shown;  // the part of the "shown" line after the texts
  } cases[] = {
      {ce::MB_OK, ce::IDOK, "icon none shown"},
      {ce::MB_OKCANCEL | ce::MB_ICONINFORMATION, ce::IDOK, "icon information buttons okcancel shown"},
      {ce::MB_YESNO | ce::MB_ICONQUESTION | ce::MB_DEFBUTTON2, ce::IDNO, "icon question buttons yesno shown"},
      {ce::MB_RETRYCANCEL | ce::MB_ICONSTOP | ce::MB_DEFBUTTON2, ce::IDCANCEL, "icon stop buttons retrycancel shown"},
      {ce::MB_ABORTRETRYIGNORE | ce::MB_DEFBUTTON3, ce::IDIGNORE, "icon none buttons abortretryignore shown"},
      // A default past the last button is the first one.
      {ce::MB_YESNO | ce::MB_DEFBUTTON3, ce::IDYES, "icon none buttons yesno shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A fresh image for each case, so its log holds just the two lines of this box.
    TempUnit image;
    EXPECT_EQ(ce::MessageBoxW(nullptr, u"Line one\nline \"two\"", u"Box", c.type), c.answer);
    // The newline and the quotes of the text are escaped in the log, which keeps each event on one
    // line.
    const std::string head = "messagebox \"Box\" \"Line one\\nline \\\"two\\\"\" ";
    EXPECT_EQ(qztest::Events(image.UiLog()),
              (std::vector<std::string>{head + c.shown, head + "answered " + std::to_string(c.answer)}));
  }
  TempUnit image;
  // Cleared first, so that the error read below comes from this call. The refused type shows no
  // box: the answer is 0 and the log stays empty.
  ce::SetLastError(0);
  EXPECT_EQ(ce::MessageBoxW(nullptr, u"x", nullptr, 7), 0);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(image.UiLog(), "");
}

}  // namespace
