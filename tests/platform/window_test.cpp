// window_test.cpp - windows, messages and timers of the host backend, the
// resource script parser, run/ui.log and the terminal drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <mutex>
#include <thread>

#include "ce/errors.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "ce/window.h"
#include "core/resource_script.h"
#include "core/screen.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

// Timers run on the unit clock; at this scale a 100 ms period takes 5 ms.
// (Read once, on first use of the clock, which is after static init.)
const bool kScaled = [] { return ::setenv("UNIT_TIME_SCALE", "0.05", 1) == 0; }();

// ---- a window class that records what it gets -----------------------------------

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  std::thread::id thread;
};

// Guards gSeen. It is not recursive, so it must not be held across a call that can reach
// RecordingProc, such as DispatchMessageW or DestroyWindow.
std::mutex gSeenLock;
std::vector<Seen> gSeen;

LRESULT RecordingProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    // The inner block releases the lock before DefWindowProcW runs. The default handling of
    // WM_CLOSE, for one, destroys the window and so enters this procedure again, which would
    // deadlock on a held lock.
    std::lock_guard g(gSeenLock);
    gSeen.push_back({h, msg, wParam, std::this_thread::get_id()});
  }
  // A result that depends on wParam shows that the answer travelled back to the sender: 21 gives
  // 42 and 50 gives 100.
  if (msg == WM_USER + 7) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcW(h, msg, wParam, lParam);
}

// Returns a copy in order of arrival, limited to one window, so parent and child can be checked
// apart.
std::vector<UINT> SeenMessages(HWND h) {
  std::lock_guard g(gSeenLock);
  std::vector<UINT> out;
  for (const Seen& s : gSeen)
    if (s.hwnd == h) out.push_back(s.msg);
  return out;
}

HWND MakeWindow(const WCHAR* title = u"test window", HWND parent = nullptr, int id = 0) {
  // The class is registered on the first call only. The name is then taken for the rest of the
  // process, and a second registration would fail.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = u"QzTestWindow";
    return RegisterClassW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  // A parent turns the window into a visible child; without one it is a popup that starts hidden.
  // For a child the menu argument of CreateWindowExW carries the control id instead.
  DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_POPUP;
  return CreateWindowExW(0, u"QzTestWindow", title, style, 0, 0, 100, 50, parent,
                         reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kScaled);
    // The record is shared by the whole program, so what earlier tests left is dropped before each
    // test.
    std::lock_guard g(gSeenLock);
    gSeen.clear();
  }
  void TearDown() override {
    // A test may have destroyed some of its windows already. The windows go before the queue is
    // emptied, since live timers would keep refilling it.
    for (HWND h : windows_)
      if (IsWindow(h)) DestroyWindow(h);
    MSG m;
    // Takes out what is left, such as thread messages or a pending quit, so the next test on this
    // thread starts with an empty queue.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Use this rather than MakeWindow for top-level windows: it notes the handle, so TearDown
  // destroys the window even when an assertion ends the test early.
  HWND Window(const WCHAR* title = u"test window") {
    HWND h = MakeWindow(title);
    windows_.push_back(h);
    return h;
  }
  // The ids of the next `n` WM_TIMER messages (other messages are dropped).
  static std::vector<UINT_PTR> NextTimers(size_t n) {
    std::vector<UINT_PTR> ids;
    MSG m;
    // Blocks until enough timers have come. A WM_QUIT makes GetMessageW return 0 and ends the loop
    // early, so the result can be shorter than n. Nothing is dispatched, so no window procedure
    // sees these messages.
    while (ids.size() < n && GetMessageW(&m, nullptr, 0, 0) > 0)
      if (m.message == WM_TIMER) ids.push_back(m.wParam);
    return ids;
  }
  std::vector<HWND> windows_;
};

// ---- timers ----------------------------------------------------------------------------

TEST_F(WindowTest, TimersFireInTheOrderTheyFallDue) {
  HWND h = Window();
  // A thread that looks late by more than a period gets one WM_TIMER and
  // the next a period later (as on Windows), so the periods are long enough
  // (100 ms real) for a busy machine.
  ASSERT_EQ(SetTimer(h, 1, 2000, nullptr), 1u);
  // The periods are no multiples of each other, so the six events are spread out. The closest two,
  // 3400 and 4000, are still 600 unit ms apart, which is 30 ms real.
  ASSERT_EQ(SetTimer(h, 2, 3400, nullptr), 2u);
  // Due at 2000, 3400, 4000, 6000, 6800, 8000 (unit ms).
  EXPECT_EQ(NextTimers(6), (std::vector<UINT_PTR>{1, 2, 1, 1, 2, 1}));
}

TEST_F(WindowTest, KillTimerStopsThatTimerOnly) {
  HWND h = Window();
  SetTimer(h, 1, 100, nullptr);
  // Shows that the timer was running, so its silence after KillTimer means something.
  EXPECT_EQ(NextTimers(1), std::vector<UINT_PTR>{1});
  EXPECT_TRUE(KillTimer(h, 1));
  EXPECT_FALSE(KillTimer(h, 1));  // gone already
  SetTimer(h, 2, 400, nullptr);   // timer 1 would have fired 4 times by then
  EXPECT_EQ(NextTimers(2), (std::vector<UINT_PTR>{2, 2}));
}

TEST_F(WindowTest, ATimerDiesWithItsWindow) {
  HWND doomed = Window();
  HWND other = Window();
  // The doomed window's timer would be due first, at 100 against 300. Had it outlived its window,
  // the single timer fetched below would be number 1.
  SetTimer(doomed, 1, 100, nullptr);
  SetTimer(other, 2, 300, nullptr);
  ASSERT_TRUE(DestroyWindow(doomed));
  EXPECT_EQ(NextTimers(1), std::vector<UINT_PTR>{2});
  EXPECT_FALSE(KillTimer(doomed, 1));
}

TEST_F(WindowTest, ALateTimerIsTakenOnceAndSettingItAgainDoesNotAddOne) {
  HWND h = Window();
  SetTimer(h, 1, 100, nullptr);
  SetTimer(h, 1, 100, nullptr);  // restarts timer 1, no second timer
  Sleep(550);                    // five periods pass without a look at the queue
  MSG m;
  int timers = 0;
  // The five missed periods must collapse into one message. The loop ends as soon as the queue is
  // empty, and the next tick is due only a full period later.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_TIMER) ++timers;
  EXPECT_EQ(timers, 1);
}

TEST_F(WindowTest, PeekWithoutRemoveLeavesTheTimerDue) {
  HWND h = Window();
  SetTimer(h, 3, 50, nullptr);
  Sleep(100);
  MSG m;
  // The filter restricts the look to WM_TIMER. PM_NOREMOVE must leave the timer due, so the second
  // call still finds it; PM_REMOVE uses it up, so the third finds nothing until another period has
  // passed.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

UINT_PTR gCallbackId = 0;
void TimerCallback(HWND h, UINT msg, UINT_PTR id, DWORD) {
  // A timer without a window passes a null handle. The id is recorded only when the arguments have
  // that form, so a wrong call leaves it 0 and the test fails.
  if (!h && msg == WM_TIMER) gCallbackId = id;
}

TEST_F(WindowTest, AThreadTimerCallsItsProcedureFromDispatch) {
  gCallbackId = 0;
  // Without a window the requested id is not used: the system picks one and returns it, and that
  // is the only way to name this timer later.
  UINT_PTR id = SetTimer(nullptr, 0, 50, &TimerCallback);
  ASSERT_NE(id, 0u);
  MSG m;
  // GetMessageW only delivers the message; the callback has not run when this loop ends. The
  // dispatch after it makes the call.
  while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) {
  }
  DispatchMessageW(&m);
  EXPECT_EQ(gCallbackId, id);
  // No window owns this timer, so destroying windows in TearDown would not stop it. It has to be
  // killed here, or it would tick on into later tests.
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(WindowTest, TimerMessagesGoThroughTheWindowProcedure) {
  HWND h = Window();
  SetTimer(h, 9, 50, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) {
  }
  DispatchMessageW(&m);
  // Taken only after the dispatch, because the procedure takes the same lock.
  std::lock_guard g(gSeenLock);
  ASSERT_FALSE(gSeen.empty());
  // Creation messages were recorded before this one, so the last entry is the one to look at.
  EXPECT_EQ(gSeen.back().msg, WM_TIMER);
  EXPECT_EQ(gSeen.back().wParam, 9u);
}

// ---- messages ------------------------------------------------------------------------

TEST_F(WindowTest, PostedMessagesComeFirstInOrderThenQuitThenTimers) {
  HWND h = Window();
  SetTimer(h, 1, 10, nullptr);
  Sleep(50);  // the timer is due before anything is posted
  PostMessageW(h, WM_USER + 1, 0, 0);
  PostMessageW(h, WM_USER + 2, 0, 0);
  // The quit request is not queued in its place: it is delivered only once no posted message is
  // left. So WM_USER + 3, posted after it, still comes out before WM_QUIT.
  PostQuitMessage(5);
  PostMessageW(h, WM_USER + 3, 0, 0);
  std::vector<UINT> order;
  MSG m;
  // A fixed count instead of the usual loop until GetMessageW returns 0, since the timer message
  // is expected after the quit. WM_QUIT is the one message for which the call returns 0, and its
  // wParam carries the 5.
  for (int i = 0; i < 5; ++i) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    order.push_back(m.message);
    if (!r) {
      EXPECT_EQ(m.wParam, 5u);
    }
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT, WM_TIMER}));
}

TEST_F(WindowTest, SendMessageRunsOnTheWindowsThreadAndReturnsItsResult) {
  HWND h = Window();
  EXPECT_EQ(SendMessageW(h, WM_USER + 7, 21, 0), 42);  // same thread: a direct call

  LRESULT fromWorker = 0;
  std::thread worker([&] {
    // This call blocks the worker until the window's own thread fetches messages. The loop below
    // must therefore run before the join: joining first would leave each thread waiting for the
    // other.
    fromWorker = SendMessageW(h, WM_USER + 7, 50, 0);
    PostMessageW(h, WM_USER + 8, 0, 0);  // tells the pump below to stop
  });
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_USER + 8) DispatchMessageW(&m);
  worker.join();
  // Read only after the join, which makes the worker's write visible here without a lock.
  EXPECT_EQ(fromWorker, 100);
  std::lock_guard g(gSeenLock);
  int handled = 0;
  for (const Seen& s : gSeen)
    if (s.msg == WM_USER + 7) {
      // Both the direct call and the one from the worker must have run on this thread, as it
      // created the window.
      EXPECT_EQ(s.thread, std::this_thread::get_id());
      ++handled;
    }
  EXPECT_EQ(handled, 2);
}

TEST_F(WindowTest, DestroyWindowTakesItsChildrenAndItsPostedMessages) {
  HWND parent = Window();
  // Not noted in windows_, as the parent takes it down. It is created through MakeWindow, so it
  // has the recording procedure and its messages can be checked too.
  HWND child = MakeWindow(u"child", parent, 5);
  ASSERT_TRUE(child);
  PostMessageW(parent, WM_USER + 1, 0, 0);
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // WM_USER + 1 is absent: a posted message waits for a message loop, and none ran before the
  // window was destroyed. The three listed are sent directly by create and destroy.
  EXPECT_EQ(SeenMessages(parent), (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(SeenMessages(child), (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // the posted message went with it
  // The handle is stale now, so posting to it must fail with an error rather than queue a message
  // that has no receiver.
  EXPECT_FALSE(PostMessageW(parent, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(DestroyWindow(parent));
}

TEST_F(WindowTest, TextControlsAndVisibility) {
  HWND parent = Window(u"Launcher application");
  HWND label = CreateWindowExW(0, u"Static", u"abc", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                               reinterpret_cast<HMENU>(1001), nullptr, nullptr);
  ASSERT_TRUE(label);
  EXPECT_EQ(GetDlgItem(parent, 1001), label);
  EXPECT_EQ(GetDlgItem(parent, 1002), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  EXPECT_EQ(GetDlgCtrlID(label), 1001);

  struct Case {
    int size;
    int result;
    std::u16string text;
  };
  // The size counts the terminator and the result does not: with size 2 there is room for "a" and
  // its zero, and 1 is returned. Size 1 leaves room for the zero alone.
  for (const Case& c : std::vector<Case>{{1, 0, u""}, {2, 1, u"a"}, {4, 3, u"abc"}, {10, 3, u"abc"}}) {
    // Filled with x and no zero, so the text comparison works only if the call wrote a terminator
    // itself.
    WCHAR buf[10] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(GetWindowTextW(label, buf, c.size), c.result) << c.size;
    EXPECT_EQ(std::u16string(buf), c.text) << c.size;
  }
  ASSERT_TRUE(SetDlgItemTextW(parent, 1001, u"Copying logo..."));
  WCHAR buf[64];
  EXPECT_EQ(GetDlgItemTextW(parent, 1001, buf, 64), 15u);
  EXPECT_EQ(std::u16string(buf), u"Copying logo...");

  // Visibility: the control's own flag, and its parent's.
  EXPECT_FALSE(IsWindowVisible(label));  // the parent is not shown yet
  // ShowWindow returns whether the window was visible before, not whether it worked: FALSE for the
  // parent, which was created hidden, and TRUE for the label two lines on.
  EXPECT_FALSE(ShowWindow(parent, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(label));
  EXPECT_TRUE(ShowWindow(label, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(label));

  // Titles are matched without regard to case. A null class or title matches any, so each half of
  // the lookup is checked alone.
  EXPECT_EQ(FindWindowW(nullptr, u"launcher APPLICATION"), parent);
  EXPECT_EQ(FindWindowW(u"QzTestWindow", nullptr), parent);
  EXPECT_EQ(FindWindowW(nullptr, u"no such window"), nullptr);
}

TEST_F(WindowTest, InvalidWindowsAndUnknownClassesFail) {
  HWND bogus = reinterpret_cast<HWND>(0x3333330);
  EXPECT_FALSE(IsWindow(bogus));
  EXPECT_FALSE(ShowWindow(bogus, SW_SHOW));
  // 0 is also a result that a window procedure may return, so the last error is what tells a
  // failed send apart.
  EXPECT_EQ(SendMessageW(bogus, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SetTimer(bogus, 1, 100, nullptr), 0u);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// ---- resource scripts ------------------------------------------------------------------

std::string ReadSource(const std::string& relative) {
  // A missing file gives an empty string, not an error, so callers have to test for empty text.
  std::ifstream f(std::string(QZ_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

host::IncludeLoader FromSources(const std::string& folder) {
  // The folder is captured by value because the loader is used after this function has returned.
  // An empty header is reported as missing, since ReadSource cannot tell the two apart.
  return [folder](const std::string& name) -> std::optional<std::string> {
    std::string text = ReadSource(folder + "/" + name);
    if (text.empty()) return std::nullopt;
    return text;
  };
}

TEST(ResourceScript, TheLauncherScript) {
  std::string text = ReadSource("resources/QZ_LAUNCHER.rc");
  ASSERT_FALSE(text.empty());
  host::ResourceScript s = host::ParseResourceScript("QZ_LAUNCHER.rc", text, FromSources("resources"));

  const host::DialogTemplate* d = s.FindDialog(MAKEINTRESOURCE(102));
  // ASSERT rather than EXPECT, because the lines below dereference the pointer.
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->extended);
  EXPECT_EQ(d->language, 0x0804);
  EXPECT_EQ((std::vector<int>{d->x, d->y, d->cx, d->cy}), (std::vector<int>{0, 0, 171, 63}));
  EXPECT_EQ(d->style, DS_SETFONT | DS_FIXEDSYS | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION);
  EXPECT_EQ(d->exStyle, WS_EX_CAPTIONOKBTN | WS_EX_APPWINDOW);
  EXPECT_EQ(d->caption, u"QZ_LAUNCHER");
  EXPECT_EQ(d->fontFace, u"MS Shell Dlg");
  EXPECT_EQ(d->fontSize, 9);
  ASSERT_EQ(d->controls.size(), 1u);
  const host::DialogControl& c = d->controls[0];
  EXPECT_EQ(c.className, u"Static");
  EXPECT_EQ(c.id, 1001);
  EXPECT_EQ(c.text, u"正在准备启动升级程序....");
  EXPECT_EQ(c.style, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT);
  EXPECT_EQ((std::vector<int>{c.x, c.y, c.cx, c.cy}), (std::vector<int>{29, 19, 112, 17}));

  const host::IconResource* icon = s.FindIcon(MAKEINTRESOURCE(128));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->file, "QZ_LAUNCHER.ico");
  EXPECT_EQ(icon->language, 0x0804);

  ASSERT_TRUE(s.version);
  // The four parts of the version sit in a plain array, so they are copied into a vector to be
  // compared and printed as a whole.
  EXPECT_EQ((std::vector<WORD>(s.version->fileVersion, s.version->fileVersion + 4)), (std::vector<WORD>{1, 0, 0, 1}));
  EXPECT_EQ((std::vector<WORD>(s.version->productVersion, s.version->productVersion + 4)),
            (std::vector<WORD>{1, 0, 0, 1}));
  ASSERT_NE(s.version->Find(u"InternalName"), nullptr);
  EXPECT_EQ(*s.version->Find(u"InternalName"), u"QZ_LAUNCHER.exe");
  EXPECT_EQ(*s.version->Find(u"OriginalFilename"), u"QZ_LAUNCHER.exe");
  EXPECT_EQ(s.version->translations, (std::vector<std::pair<WORD, WORD>>{{0x804, 936}}));
  EXPECT_EQ(s.macros.at("IDD_QZ_LAUNCHER_DIALOG"), 102);
  EXPECT_EQ(s.macros.at("IDC_STATIC_TEXT"), 1001);
  EXPECT_EQ(s.macros.at("IDR_MAINFRAME"), 128);
}

TEST(ResourceScript, TheSubsetBeyondTheLauncher) {
  // The block under APSTUDIO_INVOKED must be skipped, as nothing defines that name, and the #error
  // in the branch not taken must not fire. PROGRESS_ID reaches 102 through two macros. The menu
  // and the bitmap must be passed over without disturbing the dialogs around them.
  const std::string text =
      "#include \"ids.h\"\n"
      "#include <windows.h>\n"
      "#ifdef APSTUDIO_INVOKED\n"
      "1 TEXTINCLUDE BEGIN \"ids.h\\0\" END\n"
      "#endif\n"
      "#if defined(IDD_PROGRESS) && !defined(NOPE)\n"
      "#define PROGRESS_ID IDD_PROGRESS\n"
      "#else\n"
      "#error wrong branch\n"
      "#endif\n"
      "IDR_MENU MENU\nBEGIN\n  POPUP \"File\"\n  BEGIN\n    MENUITEM \"Exit\", 1\n  END\nEND\n"
      "IDB_LOGO BITMAP \"logo.bmp\"\n"
      "PROGRESS_ID DIALOG DISCARDABLE 0, 0, 173, 83\n"
      "STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU\n"
      "CAPTION \"Instar \"\"quoted\"\"\"\n"
      "FONT 8, \"System\"\n"
      "BEGIN\n"
      "    CONTROL \"Progress1\",1000,\"msctls_progress32\",WS_BORDER | PBS_SMOOTH,13,58,142,9\n"
      "    LTEXT \"Please  wait... ...\",IDC_STATIC,24,23,57,8,NOT WS_GROUP\n"
      "    GROUPBOX \"Process\",IDC_STATIC,4,39,162,40\n"
      "    DEFPUSHBUTTON \"OK\",IDOK,10,70,40,14 /* a comment */\n"
      "END\n"
      "about DIALOGEX 0, 0, 100, 40\nBEGIN\nEND\n"
      "STRINGTABLE\nBEGIN\n  IDS_HELLO \"Hello\\tthere\"\n  IDS_HELLO + 1, \"Bye\"\nEND\n";
  std::map<std::string, std::string> headers = {
      {"ids.h", "#define IDD_PROGRESS 102\n#define IDR_MENU 200\n#define IDB_LOGO 201\n#define IDS_HELLO 300\n"}};
  // This loader knows only ids.h, yet the script also includes <windows.h>. A header in angle
  // brackets that is not found is accepted, while a missing one in quotes is a fault, as
  // FaultsNameTheFileAndLine checks.
  host::ResourceScript s = host::ParseResourceScript("t.rc", text, [&](const std::string& n) -> std::optional<std::string> {
    auto it = headers.find(n);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_EQ(s.dialogs.size(), 2u);
  const host::DialogTemplate* d = s.FindDialog(MAKEINTRESOURCE(102));
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->extended);
  EXPECT_EQ(d->caption, u"Instar \"quoted\"");
  // DS_SETFONT is not in the STYLE statement; the FONT statement adds it.
  EXPECT_EQ(d->style, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT);
  ASSERT_EQ(d->controls.size(), 4u);
  EXPECT_EQ(d->controls[0].className, u"msctls_progress32");
  // Child and visible are added to the style written in a CONTROL statement, which names only the
  // border and the smooth bar.
  EXPECT_EQ(d->controls[0].style, WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH);
  // IDC_STATIC is not defined in ids.h, so the parser has to know the name and its value -1
  // itself.
  EXPECT_EQ(d->controls[1].id, -1);
  // LTEXT carries WS_GROUP by default, and NOT takes it out again. The launcher script's label
  // above keeps it.
  EXPECT_EQ(d->controls[1].style, WS_CHILD | WS_VISIBLE | SS_LEFT);  // NOT WS_GROUP
  EXPECT_EQ(d->controls[2].className, u"Button");
  EXPECT_EQ(d->controls[2].style, WS_CHILD | WS_VISIBLE | BS_GROUPBOX);
  EXPECT_EQ(d->controls[3].style, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  // Lines are counted in the script as written, with directives, skipped branches and the menu
  // included, so that messages point to the right place.
  EXPECT_EQ(d->controls[3].line, 27);
  EXPECT_NE(s.FindDialog(u"ABOUT"), nullptr);  // names compare without case
  // A number written as "#102" names the same dialog as MAKEINTRESOURCE(102).
  EXPECT_NE(s.FindDialog(u"#102"), nullptr);
  EXPECT_EQ(s.strings.at(300), u"Hello\tthere");
  // The id is an expression: 300 + 1. The comma between id and text may be left out, as in the
  // first string.
  EXPECT_EQ(s.strings.at(301), u"Bye");
}

TEST(ResourceScript, CodePage936Text) {
  std::string text = "#pragma code_page(936)\n1 DIALOG 0,0,10,10\nCAPTION \"\xD6\xD0\xCE\xC4\"\nBEGIN\nEND\n";
  host::ResourceScript s = host::ParseResourceScript("gbk.rc", text);
  EXPECT_EQ(s.dialogs.at(0).caption, u"中文");
}

TEST(ResourceScript, FaultsNameTheFileAndLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // expected start of the message
  };
  const std::string dlg = "1 DIALOG 0, 0, 10, 10\nBEGIN\n";
  const std::vector<Case> cases = {
      {"short header", "1 DIALOGEX 0,0,10\nBEGIN\nEND\n", "t.rc:2: expected ',' after the dialog's width, found 'BEGIN'"},
      {"no END", dlg + "  LTEXT \"a\",1,0,0,5,5\n", "t.rc:1: dialog 1 has no END"},
      {"no BEGIN", "1 DIALOG 0,0,10,10\nCAPTION \"x\"\n", "t.rc:1: dialog 1 has no BEGIN"},
      {"unknown control", dlg + "  FOO \"a\",1,0,0,5,5\nEND\n", "t.rc:3: unknown control statement 'FOO' in dialog 1"},
      {"undefined id", dlg + "  LTEXT \"a\",IDC_NOPE,0,0,5,5\nEND\n", "t.rc:3: IDC_NOPE is not defined"},
      {"undefined style", "1 DIALOG 0,0,10,10\nSTYLE WS_POPUP | WS_FOO\nBEGIN\nEND\n", "t.rc:2: WS_FOO is not defined"},
      {"open string", "1 DIALOG 0,0,10,10\nCAPTION \"abc\nBEGIN\nEND\n", "t.rc:2: string without its closing quote"},
      {"bad number", "1 DIALOG 0,0,1x,10\nBEGIN\nEND\n", "t.rc:1: bad number 1x"},
      {"id out of range", dlg + "  LTEXT \"a\",70000,0,0,5,5\nEND\n", "t.rc:3: LTEXT in dialog 1: control id 70000 is out of range"},
      {"NOT in a number", dlg + "  LTEXT \"a\",1,NOT 5,0,5,5\nEND\n", "t.rc:3: NOT is allowed only in a style"},
      {"missing text comma", dlg + "  LTEXT \"a\" 1,0,0,5,5\nEND\n", "t.rc:3: expected ',' after the text of LTEXT in dialog 1"},
      {"twice", dlg + "END\n" + dlg + "END\n", "t.rc:4: dialog 1 is defined twice (first on line 1)"},
      {"unknown directive", "#frob\n", "t.rc:1: unknown directive #frob"},
      {"open #if", "\n#ifdef X\n", "t.rc:2: #if without #endif"},
      {"stray #else", "#else\n", "t.rc:1: #else without #if"},
      {"#error", "#if 1\n#error stop here\n#endif\n", "t.rc:2: #error stop here"},
      {"missing include", "#include \"nothere.h\"\n", "t.rc:1: cannot open include file \"nothere.h\""},
      {"fault in a header", "\n#include \"bad.h\"\n", "bad.h:2: unexpected character '@'"},
      {"bad UTF-8", "1 DIALOG 0,0,10,10\nCAPTION \"\xFF\"\nBEGIN\nEND\n", "t.rc:2: text is not valid UTF-8"},
      {"code page", "#pragma code_page(1252)\n", "t.rc:1: code page 1252 is not supported"},
      {"macro with arguments", "#define F(x) x\n1 DIALOG F(1),0,10,10\nBEGIN\nEND\n", "t.rc:2: macro F takes arguments"},
      {"menu without BEGIN", "1 MENU\n", "t.rc:1: resource of type 'MENU' has no BEGIN"},
      {"string twice", "STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "t.rc:4: string 1 is defined twice"},
      {"version junk", "1 VERSIONINFO\nBEGIN\n  JUNK\nEND\n", "t.rc:3: expected BLOCK or VALUE in VERSIONINFO"},
      {"top-level junk", ", 1 DIALOG\n", "t.rc:1: unexpected ',' at the top level"},
  };
  auto loader = [](const std::string& n) -> std::optional<std::string> {
    if (n == "bad.h") return std::string("#define A 1\n@\n");
    return std::nullopt;
  };
  for (const Case& c : cases) {
    try {
      host::ParseResourceScript("t.rc", c.text, loader);
      // Reached only when the parser accepts a faulty script. It marks the failure and lets the
      // remaining rows run.
      ADD_FAILURE() << c.name << ": no fault reported";
    } catch (const host::ResourceError& e) {
      // Only the start of the message is compared, so text after the expected part may change
      // freely.
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << c.name << ": " << e.what();
    }
  }
}

// ---- dialogs from registered scripts ------------------------------------------------------

const char kTestScript[] =
    "#include \"test_ids.h\"\n"
    "#pragma code_page(65001)\n"
    "IDD_TEST DIALOGEX 0, 0, 120, 40\n"
    "STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION\n"
    "EXSTYLE WS_EX_CAPTIONOKBTN\n"
    "CAPTION \"Test \\\"dialog\\\"\"\n"
    "BEGIN\n"
    "    LTEXT \"第一行\",IDC_FIRST,8,8,100,8\n"
    "    LTEXT \"hidden\",IDC_SECOND,8,20,100,8,NOT WS_VISIBLE\n"
    "END\n"
    "IDD_BROKEN DIALOG 0, 0, 50, 20\n"
    "BEGIN\n"
    "    CONTROL \"x\",1,\"SysListView32\",0,0,0,10,10\n"
    "END\n"
    "IDI_TEST ICON \"test.ico\"\n";
// The tests below use these values as plain numbers: dialogs 300 and 301, controls 10 and 11, icon
// 5.
const char kTestIds[] = "#define IDD_TEST 300\n#define IDD_BROKEN 301\n#define IDC_FIRST 10\n#define IDC_SECOND 11\n#define IDI_TEST 5\n";

class DialogWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Registered scripts stay for the whole process. Clearing before and after keeps other tests'
    // scripts out, and keeps the faulty one registered below from spoiling later lookups.
    host::ForgetResourceScripts();
    host::RegisterResourceScriptText("test.rc", kTestScript, {{"test_ids.h", kTestIds}});
  }
  void TearDown() override {
    WindowTest::TearDown();
    host::ForgetResourceScripts();
  }
};

struct InitSeen {
  int initCalls = 0;
  LPARAM param = 0;
  // Starts as true, the value the test does not expect, so only a call of the dialog procedure can
  // turn it to false.
  bool visibleDuringInit = true;
  HWND focus = nullptr;
};
InitSeen gInit;

INT_PTR TestDlgProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    ++gInit.initCalls;
    gInit.param = lParam;
    gInit.visibleDuringInit = IsWindowVisible(h);
    // The wParam of WM_INITDIALOG is the control about to get the focus, which must be the first
    // one of the template, IDC_FIRST.
    gInit.focus = reinterpret_cast<HWND>(wParam);
    return TRUE;
  }
  return FALSE;
}

TEST_F(DialogWindowTest, CreateDialogBuildsTheTemplate) {
  // The record is global, so it is reset before each dialog whose calls are counted.
  gInit = {};
  HWND d = CreateDialogParamW(nullptr, MAKEINTRESOURCE(300), nullptr, &TestDlgProc, 77);
  ASSERT_NE(d, nullptr);
  // Noted by hand, as the dialog was not made through Window(); TearDown then destroys it.
  windows_.push_back(d);
  EXPECT_EQ(gInit.initCalls, 1);
  EXPECT_EQ(gInit.param, 77);
  EXPECT_FALSE(gInit.visibleDuringInit);  // shown after WM_INITDIALOG
  EXPECT_TRUE(IsWindowVisible(d));
  EXPECT_EQ(gInit.focus, GetDlgItem(d, 10));

  WCHAR text[64];
  GetWindowTextW(d, text, 64);
  EXPECT_EQ(std::u16string(text), u"Test \"dialog\"");
  GetDlgItemTextW(d, 10, text, 64);
  EXPECT_EQ(std::u16string(text), u"第一行");
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, 10)));
  // The template removes WS_VISIBLE from this control, so it stays hidden although its dialog is
  // shown.
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 11)));
  EXPECT_NE(LoadIconW(nullptr, MAKEINTRESOURCE(5)), nullptr);
  // Loading the same icon again must give the same handle, not a new one.
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCE(5)), LoadIconW(nullptr, MAKEINTRESOURCE(5)));
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCE(6)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  // EndDialog only records the end: the loop that owns the dialog destroys it.
  EXPECT_TRUE(EndDialog(d, 4));
  EXPECT_TRUE(IsWindow(d));
}

TEST_F(DialogWindowTest, DialogsThatCannotBeMadeFail) {
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCE(999), nullptr, &TestDlgProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  gInit = {};
  // The template of dialog 301 is found and well formed, but no window class fits its list view
  // control. The failure thus comes while the dialog is being built, after the lookup has
  // succeeded.
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCE(301), nullptr, &TestDlgProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // WM_INITDIALOG is sent only when all controls exist, so the procedure must not have heard of
  // the failed dialog.
  EXPECT_EQ(gInit.initCalls, 0);
  // With both arguments null any top-level window would match, so a half-built dialog that was not
  // removed would be found here.
  EXPECT_EQ(FindWindowW(nullptr, nullptr), nullptr);  // nothing left behind
}

TEST_F(DialogWindowTest, AFaultyScriptMakesEveryLookupFail) {
  // Registering does not report the fault; it comes out when the resources are checked or looked
  // up. Dialog 300 in test.rc is sound, yet its lookup fails too while a broken script is
  // registered.
  host::RegisterResourceScriptText("bad.rc", "1 DIALOG 0,0,10\n");
  EXPECT_THROW(host::CheckResources(), host::ResourceError);
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCE(300), nullptr, &TestDlgProc, 0), nullptr);
}

// The event part of each ui.log line ("<ms> <program>[<pid>] <event>").
std::vector<std::string> UiEvents(const qztest::TempUnit& unit) { return qztest::Events(unit.UiLog()); }

TEST_F(DialogWindowTest, TheUiLogRecordsWhatAPersonSees) {
  // Made before the first window, so that all the events below go to this unit's log.
  qztest::TempUnit unit;
  HWND d = CreateDialogParamW(nullptr, MAKEINTRESOURCE(300), nullptr, &TestDlgProc, 0);
  ASSERT_NE(d, nullptr);
  // The backslash and the line break test the escaping: each event must stay on one line of the
  // log.
  SetDlgItemTextW(d, 10, u"line \\ two\r\n");
  ShowWindow(GetDlgItem(d, 11), SW_SHOW);
  ShowWindow(GetDlgItem(d, 11), SW_SHOW);  // no change: no line
  SetWindowTextW(d, u"Renamed");
  ShowWindow(d, SW_HIDE);
  EndDialog(d, 1);
  DestroyWindow(d);
  HWND plain = Window(u"Launcher application");
  ShowWindow(plain, SW_SHOW);
  DestroyWindow(plain);

  // The order is fixed: the controls are listed after their dialog is created and before it is
  // shown. A control's own visibility is what counts, so hiding or destroying the dialog adds no
  // lines for its controls.
  EXPECT_EQ(UiEvents(unit), (std::vector<std::string>{
                                "dialog 300 \"Test \\\"dialog\\\"\" created",
                                "dialog 300 control 10 static \"第一行\"",
                                "dialog 300 control 11 static \"hidden\" hidden",
                                "dialog 300 shown",
                                "dialog 300 control 10 text \"line \\\\ two\\r\\n\"",
                                "dialog 300 control 11 shown",
                                "dialog 300 text \"Renamed\"",
                                "dialog 300 hidden",
                                "dialog 300 ended 1",
                                "dialog 300 destroyed",
                                "window \"Launcher application\" created",
                                "window \"Launcher application\" shown",
                                "window \"Launcher application\" destroyed",
                            }));
  std::string first = qztest::Lines(unit.UiLog()).at(0);
  // UiEvents cuts off the front of each line, so the padded time, program name and process number
  // are checked here on one full line.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"( *\d+ platform_window_test\[\d+\] dialog 300 .*)"))) << first;
}

// ---- the terminal drawing ------------------------------------------------------------------

TEST(Screen, CharacterColumns) {
  struct Case {
    char32_t c;
    int columns;
  };
  // Wide East Asian characters take two columns, including full-width punctuation and one beyond
  // U+FFFF. A combining accent and a line break take none.
  for (const Case& c : std::vector<Case>{{U'a', 1}, {U'.', 1}, {U'正', 2}, {U'，', 2}, {U'한', 2},
                                         {U'\u00e9', 1}, {U'\u0301', 0}, {U'\n', 0}, {U'\U00020000', 2}})
    EXPECT_EQ(host::CharColumns(c.c), c.columns) << static_cast<unsigned>(c.c);
}

int DisplayWidth(const std::string& utf8) {
  std::u16string s = FromUtf8(utf8);
  int n = 0;
  // Counts unit by unit, which fits the texts drawn in these tests, as none needs a surrogate
  // pair.
  for (char16_t u : s) n += host::CharColumns(u);
  return n;
}

TEST(Screen, TheLauncherDialogAsABox) {
  host::ScreenDialog d;
  d.caption = u"QZ_LAUNCHER";
  d.style = WS_POPUP | WS_CAPTION;
  d.exStyle = WS_EX_CAPTIONOKBTN;
  d.cx = 171;
  d.cy = 63;
  host::ScreenControl text;
  text.className = u"Static";
  text.style = WS_CHILD | WS_VISIBLE | SS_LEFT;
  text.text = u"正在准备启动升级程序....";
  // The rectangle holds edges, not a size: the launcher template's 29, 19, 112, 17 becomes right
  // 29 + 112 = 141 and bottom 19 + 17 = 36.
  text.units = RECT{29, 19, 141, 36};
  d.controls.push_back(text);

  std::vector<std::string> lines = host::DrawDialog(d);
  // A column stands for 4 dialog units and a row for 8, rounded up: 171 / 4 gives 43 columns and
  // 63 / 8 gives 8 rows. With the two side borders each line is 45 wide.
  ASSERT_EQ(lines.size(), 12u);  // border, caption, rule, 8 rows, border
  for (const std::string& line : lines) EXPECT_EQ(DisplayWidth(line), 45) << line;
  EXPECT_EQ(lines[1], "│ QZ_LAUNCHER                          [OK] │");
  EXPECT_EQ(lines[5], "│       正在准备启动升级程序....            │");
  EXPECT_EQ(lines[3], "│" + std::string(43, ' ') + "│");

  // A longer text wraps at blanks inside the control; a hidden control is not drawn.
  d.controls[0].text = u"Copying logo, please wait for the unit";
  host::ScreenControl hidden = text;
  hidden.visible = false;
  hidden.text = u"SECRET";
  hidden.units = RECT{0, 0, 40, 8};
  d.controls.push_back(hidden);
  lines = host::DrawDialog(d);
  // The control is 112 / 4 = 28 columns wide. The first four words take 25, and " for" would make
  // it 29, so the break comes before it.
  EXPECT_EQ(lines[5], "│       Copying logo, please wait           │");
  EXPECT_EQ(lines[6], "│       for the unit                        │");
  for (const std::string& line : lines) EXPECT_EQ(line.find("SECRET"), std::string::npos);
}

TEST(Screen, ButtonsGroupBoxesAndProgressBars) {
  host::ScreenDialog d;
  d.caption = u"Instar";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.cx = 80;
  d.cy = 40;
  host::ScreenControl group{u"Button", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, u"Process", RECT{0, 0, 80, 24}};
  // Spans 40 units, so 10 columns. The brackets take two of them, and a position of 50 fills half
  // of the remaining 8, which gives four marks and four dots.
  host::ScreenControl bar{u"msctls_progress32", WS_CHILD | WS_VISIBLE, u"", RECT{4, 8, 44, 16}};
  bar.position = 50;
  host::ScreenControl ok{u"Button", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, u"OK", RECT{20, 24, 60, 32}};
  // The group box covers the area of the bar and is listed first, so its frame must not wipe out
  // what lies inside it.
  d.controls = {group, bar, ok};
  std::vector<std::string> lines = host::DrawDialog(d);
  // With WS_SYSMENU and no OK button style the caption ends in a close box. The updater's dialog
  // below has both and shows only the OK button.
  EXPECT_EQ(lines[1], "│ Instar         [X] │");
  EXPECT_EQ(lines[3], "│┌ Process ─────────┐│");
  EXPECT_EQ(lines[4], "││[####....]        ││");
  EXPECT_EQ(lines[5], "│└──────────────────┘│");
  // The button spans columns 5 to 15 and its label is 6 wide, so centring leaves 2 on each side
  // and the label starts at column 7.
  EXPECT_EQ(lines[6], "│       [ OK ]       │");
}

// The updater's dialog as its template (resources/Instar.rc) lays it out:
// the unit's proportional font fits "Updating..." in 38 dialog units, so
// the box is drawn wider than 4 units a column until every text fits whole
// on its own row, as on the unit's screen.
TEST(Screen, TheUpdaterDialogAsItsTemplateLaysItOut) {
  host::ScreenDialog d;
  d.caption = u"Instar V1.7_2013-08-08 OnlyRead";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.exStyle = WS_EX_CAPTIONOKBTN;
  d.cx = 173;
  d.cy = 83;
  auto text = [](const char16_t* t, LONG x, LONG y, LONG w, LONG h) {
    // Takes position and size, as a resource script gives them, and turns them into the edges that
    // RECT needs.
    return host::ScreenControl{u"Static", WS_CHILD | WS_VISIBLE | SS_LEFT, t, RECT{x, y, x + w, y + h}};
  };
  // A progress bar has window text too, but it must not show up in the drawing. Position 100 fills
  // the bar without a dot.
  host::ScreenControl bar{u"msctls_progress32", WS_CHILD | WS_VISIBLE | WS_BORDER, u"Progress1", RECT{13, 58, 155, 67}};
  bar.position = 100;
  // The order is not from top to bottom: the bar comes first and "Please  wait... ..." before
  // "Updating...". The drawing has to place each by its rectangle alone.
  d.controls = {bar,
                text(u"Please  wait... ...", 24, 23, 57, 8),
                text(u"Updating...", 24, 12, 38, 8),
                text(u"0", 13, 48, 10, 8),
                text(u"25", 44, 48, 10, 8),
                text(u"50", 80, 48, 10, 8),
                text(u"75", 115, 48, 10, 8),
                text(u"100", 147, 48, 13, 8),
                host::ScreenControl{u"Button", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, u"Process", RECT{4, 39, 166, 79}}};
  const std::vector<std::string> lines = host::DrawDialog(d);
  // The whole drawing as one text, so a failure shows the box as it looks instead of a list of
  // strings.
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  // "Please  wait... ..." sets the scale: 19 characters in 57 units need 3 units a column, where 4
  // would leave only 14 columns. The width then becomes 173 / 3, rounded up to 58, and both texts
  // start at 24 / 3 = 8. The rows keep 8 units each, so 83 gives 11 of them.
  const std::vector<std::string> want = {
      "┌──────────────────────────────────────────────────────────┐",
      "│ Instar V1.7_2013-08-08 OnlyRead                     [OK] │",
      "├──────────────────────────────────────────────────────────┤",
      "│                                                          │",
      "│        Updating...                                       │",
      "│        Please  wait... ...                               │",
      "│                                                          │",
      "│ ┌ Process ───────────────────────────────────────────┐   │",
      "│ │                                                    │   │",
      "│ │  0         25          50          75         100  │   │",
      "│ │  [#############################################]   │   │",
      "│ │                                                    │   │",
      "│ └────────────────────────────────────────────────────┘   │",
      "│                                                          │",
      "└──────────────────────────────────────────────────────────┘",
  };
  EXPECT_EQ(lines, want) << all;

  // Every row of the box is as wide as the others.
  for (const std::string& line : lines) EXPECT_EQ(DisplayWidth(line), DisplayWidth(lines[0])) << line;
}

}  // namespace
