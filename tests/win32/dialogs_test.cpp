// The programs' dialogs and message boxes under Wine are real windows:
// Windows finds them, with the template's caption, styles, controls, texts
// and positions, the common controls' progress bar, the program's icon, and
// Windows' own message boxes, answered by a person (here: the test) or by
// themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "package_fixture.h"
#include "win_unit.h"

#include <windows.h>
#include <commctrl.h>

namespace {

using namespace std::chrono_literals;
using qztest::TempUnit;

std::wstring ClassOf(HWND h) {
  wchar_t name[256];
  int n = ::GetClassNameW(h, name, 256);
  return std::wstring(name, n > 0 ? n : 0);
}

// The text as the window's own process reads it (a control of another
// process has no caption for GetWindowTextW to read).
std::wstring TextOf(HWND h) {
  wchar_t text[1024] = {};
  LRESULT n = ::SendMessageW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return std::wstring(text, n > 0 ? static_cast<size_t>(n) : 0);
}

struct Search {
  DWORD pid;             // the program's process
  std::wstring cls;      // the window class
  std::wstring title;    // the caption
  HWND found;            // the first match
};

BOOL CALLBACK Visit(HWND h, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  if (pid != s->pid || ClassOf(h) != s->cls || TextOf(h) != s->title) return TRUE;
  s->found = h;
  return FALSE;
}

// A top-level window of the program (other tests' programs run beside it
// on the same screen), waited for until `limit`.
HWND WaitForWindow(const qzwin::Run& program, const std::wstring& cls, const std::wstring& title,
                   std::chrono::milliseconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Search s{program.Id(), cls, title, nullptr};
    ::EnumWindows(&Visit, reinterpret_cast<LPARAM>(&s));
    if (s.found || std::chrono::steady_clock::now() > deadline) return s.found;
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

// Where a control lies in its dialog's client area, in pixels.
RECT ClientRectIn(HWND dialog, HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The pixel a dialog unit position lands on, from the dialog's client size
// in units and pixels (the template's size is its client area).
int Pixel(int units, int dialogUnits, int dialogPixels) { return units * dialogPixels / dialogUnits; }

TEST(Win32Dialogs, LauncherDialogIsTheTemplatesWindow) {
  TempUnit image;
  qzwin::Run launcher(qzwin::Program("QZ_LAUNCHER"),
                      {{L"UNIT_ROOT", image.root().wstring()}, {L"UNIT_TIME_SCALE", L"0.02"}});
  // The launcher stays resident with its dialog hidden after the pass.
  ASSERT_TRUE(qzwin::WaitForText(image.run() / "ui.log", "dialog 102 hidden", 60s)) << image.UiLog();
  HWND dialog = WaitForWindow(launcher, L"#32770", L"QZ_LAUNCHER");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(::IsWindowVisible(dialog));
  const LONG style = ::GetWindowLongW(dialog, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME), WS_POPUP | WS_CAPTION | DS_MODALFRAME) << std::hex << style;
  EXPECT_TRUE(::GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);

  HWND text = ::GetDlgItem(dialog, 1001);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(ClassOf(text), L"Static");
  EXPECT_EQ(TextOf(text), L"正在准备启动升级程序....");
  // LTEXT at 29,19 of size 112x17 in a dialog of 171x63 units.
  RECT client{};
  ::GetClientRect(dialog, &client);
  const RECT at = ClientRectIn(dialog, text);
  EXPECT_NEAR(at.left, Pixel(29, 171, client.right), 1);
  EXPECT_NEAR(at.top, Pixel(19, 63, client.bottom), 1);
  EXPECT_NEAR(at.right, Pixel(29 + 112, 171, client.right), 1);
  EXPECT_NEAR(at.bottom, Pixel(19 + 17, 63, client.bottom), 1);
}

// The update runs from a package; the box at its end waits for a person,
// who finds the dialog as the template made it, the bar at the package's
// total, and the box saying so.
TEST(Win32Dialogs, UpdaterDialogProgressAndBoxWithAPerson) {
  TempUnit image;
  for (const char* folder : {"FlashDisk/FBoot", "DATA/F_INI", "DATA/BAK"})
    std::filesystem::create_directories(image.Host(folder));
  qztest::ManifestWriter manifest("2");
  manifest.Group()
      .Install("d:\\ROOT\\FlashDisk\\APP\\navi.ini", "[nav]\r\nv=2\r\n")
      .Install("d:\\ROOT\\FlashDisk\\APP\\map.bin", std::string(3000, 'm'));
  // Started from outside the unit's file system, the updater looks beside
  // \Windows\Instar.exe for its package.
  TempUnit::Write(image.Host("Windows/QQ"), manifest.Package());
  qzwin::Run instar(qzwin::Program("Instar"), {{L"UNIT_ROOT", image.root().wstring()},
                                               {L"UNIT_TIME_SCALE", L"0.01"},
                                               {L"UNIT_BOX_WAIT_MS", L"person"}});

  HWND box = WaitForWindow(instar, L"#32770", L"Instar");
  ASSERT_NE(box, nullptr) << image.UiLog();
  std::vector<std::wstring> boxTexts;
  for (HWND c : Children(box))
    if (ClassOf(c) == L"Static") boxTexts.push_back(TextOf(c));
  EXPECT_NE(std::find(boxTexts.begin(), boxTexts.end(), L"Update complete,Please restart"), boxTexts.end());

  HWND dialog = WaitForWindow(instar, L"#32770", L"Instar V1.7_2013-08-08 OnlyRead", 0ms);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(::IsWindowVisible(dialog));
  struct Control {
    const wchar_t* cls;
    const wchar_t* text;
    DWORD kind;  // the style's low bits (static alignment, button kind)
  };
  const std::vector<Control> expected = {
      {L"msctls_progress32", L"Progress1", PBS_SMOOTH}, {L"Static", L"Please  wait... ...", SS_LEFT},
      {L"Static", L"Updating...", SS_LEFT},            {L"Static", L"0", SS_LEFT},
      {L"Static", L"25", SS_LEFT},                     {L"Static", L"50", SS_LEFT},
      {L"Static", L"75", SS_LEFT},                     {L"Static", L"100", SS_LEFT},
      {L"Button", L"Process", BS_GROUPBOX},
  };
  std::vector<HWND> controls = Children(dialog);
  ASSERT_EQ(controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ClassOf(controls[i]), expected[i].cls);
    EXPECT_EQ(TextOf(controls[i]), expected[i].text);
    EXPECT_EQ(::GetWindowLongW(controls[i], GWL_STYLE) & 0x0F, static_cast<LONG>(expected[i].kind));
  }

  // The dialog's timer brings the bar to the worker's count: 2 of 2.
  HWND bar = ::GetDlgItem(dialog, 1000);
  ASSERT_EQ(bar, controls.front());
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::SendMessageW(bar, PBM_GETPOS, 0, 0) != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 2);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 2);

  // The person clicks OK; the updater ends.
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_EQ(instar.Wait(60s), 0) << image.UiLog();
  const std::string ui = image.UiLog();
  EXPECT_NE(ui.find("dialog 102 control 1000 progress range 0 2\n"), std::string::npos) << ui;
  EXPECT_NE(ui.find("dialog 102 control 1000 progress pos 2\n"), std::string::npos) << ui;
  EXPECT_NE(ui.find("messagebox \"Instar\" \"Update complete,Please restart\" icon exclamation shown\n"),
            std::string::npos) << ui;
  EXPECT_NE(ui.find("messagebox \"Instar\" \"Update complete,Please restart\" answered 1\n"), std::string::npos)
      << ui;
  EXPECT_EQ(TempUnit::Read(image.Host("FlashDisk/APP/navi.ini")), "[nav]\r\nv=2\r\n");
}

// Without a person each box goes with its default button, whatever the
// wait asked for; a wait that is no number is said on stderr and not kept.
TEST(Win32Dialogs, BoxesAnswerThemselvesWithoutAPerson) {
  const std::vector<std::wstring> waits = {L"", L"0", L"150", L"soon"};
  for (const std::wstring& wait : waits) {
    SCOPED_TRACE(std::string(wait.begin(), wait.end()));
    TempUnit image;
    std::map<std::wstring, std::wstring> env = {{L"UNIT_ROOT", image.root().wstring()},
                                                {L"UNIT_TIME_SCALE", L"0.01"}};
    if (!wait.empty()) env[L"UNIT_BOX_WAIT_MS"] = wait;
    qzwin::Run instar(qzwin::Program("Instar"), env);
    ASSERT_EQ(instar.Wait(60s), 0) << image.UiLog();
    const std::vector<std::string> texts = qztest::ShownMessages(image.UiLog());
    const std::vector<std::string> expected = {"123: file not open !error path=\\Windows\\QQ ",
                                               "Update complete,Please restart"};
    EXPECT_EQ(texts, expected) << image.UiLog();
    EXPECT_EQ(qzwin::CountOf(image.UiLog(), "\" answered 1\n"), 2) << image.UiLog();
  }
}

}  // namespace
