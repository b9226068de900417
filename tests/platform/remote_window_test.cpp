// remote_window_test.cpp - windows across the processes of one unit:
// FindWindowW, IsWindow, SendMessageW and PostMessageW on a window of a
// real second process, its end, and the death of that process.
//
// The second process is this test program again, started with
// "--qz-window-child TITLE": it makes a top-level window of class
// QzRemoteProbe with that title and serves its messages. Its procedure
// answers 0x8077 with 0x77 (noting in run/probe.log on which thread it
// ran), destroys the window on WM_USER + 1, and on WM_USER + 2 notes
// "blocking" and never returns.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/process.h"
#include "ce/text.h"
#include "ce/window.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

constexpr UINT kCloseRequest = 0x8077;
constexpr UINT kDestroyYourself = WM_USER + 1;
constexpr UINT kBlock = WM_USER + 2;

// ---- the child ---------------------------------------------------------------------

void Note(const std::string& line) {
  std::ofstream(std::string(std::getenv("UNIT_ROOT")) + "/run/probe.log", std::ios::app) << line << "\n";
}

LRESULT ProbeProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kCloseRequest:
      Note("0x8077 in " + std::to_string(GetCurrentProcessId()) + " on " +
           (GetCurrentThreadId() == GetCurrentProcessId() ? "the window's thread" : "another thread"));
      return 0x77;
    case kDestroyYourself:
      DestroyWindow(h);
      return 1;
    case kBlock:
      Note("blocking");
      for (;;) ::pause();
    default:
      return DefWindowProcW(h, msg, wParam, lParam);
  }
}

void WindowChild(const std::string& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ProbeProc;
  wc.lpszClassName = u"QzRemoteProbe";
  RegisterClassW(&wc);
  std::u16string text = FromUtf8(title);
  HWND h = CreateWindowExW(0, u"QzRemoteProbe", text.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
  if (!h) ::_exit(3);
  ShowWindow(h, SW_SHOW);  // "shown" in ui.log: the window is published by then
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  ::_exit(0);
}

// Runs as the test environment's set-up, after the layer's static objects.
struct WindowChildRun : ::testing::Environment {
  explicit WindowChildRun(std::string t) : title(std::move(t)) {}
  void SetUp() override { WindowChild(title); }
  std::string title;
};

const bool kChild = [] {
  std::optional<std::string> which = qztest::ArgumentAfter("--qz-window-child");
  return which && ::testing::AddGlobalTestEnvironment(new WindowChildRun(*which)) != nullptr;
}();

// ---- the tests -----------------------------------------------------------------------

class RemoteWindowTest : public ::testing::Test {
 protected:
  // Starts a child with a window titled `title` and waits until it is shown.
  std::unique_ptr<qztest::Process> StartChild(const std::string& title) {
    auto p = std::make_unique<qztest::Process>("/proc/self/exe",
                                               std::map<std::string, std::string>{{"UNIT_ROOT", unit_.root().string()}},
                                               std::vector<std::string>{"--qz-window-child", title});
    EXPECT_TRUE(qztest::WaitForText(unit_.run() / "ui.log", "window \"" + title + "\" shown", std::chrono::seconds(20)))
        << unit_.UiLog();
    return p;
  }
  std::vector<std::string> Trace() const { return qztest::Events(unit_.TraceLog()); }
  bool Traced(const std::string& event) const {
    std::vector<std::string> t = Trace();
    return std::find(t.begin(), t.end(), event) != t.end();
  }
  std::vector<std::string> WindowFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(unit_.run() / "windows", ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  qztest::TempUnit unit_;
};

TEST_F(RemoteWindowTest, FindSendAndTheWindowsEnd) {
  auto child = StartChild("Remote probe");
  const std::string childPid = std::to_string(child->pid());

  HWND h = FindWindowW(nullptr, u"Remote probe");
  ASSERT_NE(h, nullptr);
  EXPECT_GE(reinterpret_cast<std::uintptr_t>(h), 0x40000000u);
  EXPECT_EQ(FindWindowW(u"qzremoteprobe", nullptr), h);  // the class, in any case
  EXPECT_EQ(FindWindowW(u"QzRemoteProbe", u"REMOTE PROBE"), h);
  EXPECT_EQ(FindWindowW(u"OtherClass", u"Remote probe"), nullptr);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x4000fff0)));  // never given out

  // The message runs in the other process, on the window's thread.
  EXPECT_EQ(SendMessageW(h, kCloseRequest, 0, 0), 0x77);
  EXPECT_NE(unit_.Read(unit_.run() / "probe.log").find("0x8077 in " + childPid + " on the window's thread"),
            std::string::npos)
      << unit_.Read(unit_.run() / "probe.log");

  // Texts are carried both ways.
  WCHAR text[64];
  EXPECT_EQ(GetWindowTextW(h, text, 64), 12);
  EXPECT_EQ(std::u16string(text), u"Remote probe");
  EXPECT_EQ(GetWindowTextW(h, text, 7), 6);  // cut to the buffer, as locally
  EXPECT_EQ(std::u16string(text), u"Remote");
  EXPECT_TRUE(SetWindowTextW(h, u"Renamed"));
  EXPECT_EQ(FindWindowW(nullptr, u"Renamed"), h);  // the same handle for the same window
  EXPECT_EQ(FindWindowW(nullptr, u"Remote probe"), nullptr);

  // A message whose parameters would point into this process is refused.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(h, WM_CREATE, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Gone: not found, not a window, messages give 0; the process itself runs on.
  EXPECT_EQ(SendMessageW(h, kDestroyYourself, 0, 0), 1);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindowW(nullptr, u"Renamed"), nullptr);
  EXPECT_EQ(SendMessageW(h, kCloseRequest, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(h, kCloseRequest, 0, 0));
  EXPECT_TRUE(child->Running());
  EXPECT_TRUE(WindowFiles().empty());  // withdrawn with its last window

  for (const char* event : {"FindWindowW \"Remote probe\" -> found", "SendMessageW remote 0x8077 -> 119",
                            "FindWindowW \"Renamed\" -> found", "FindWindowW \"Renamed\" -> none"})
    EXPECT_TRUE(Traced(event)) << event << " not in\n" << unit_.TraceLog();
  EXPECT_NE(unit_.UiLog().find("window \"Remote probe\" text \"Renamed\""), std::string::npos);
}

TEST_F(RemoteWindowTest, PostedMessagesReachTheWindowsQueue) {
  auto child = StartChild("Posted");
  HWND h = FindWindowW(nullptr, u"Posted");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));  // the default handling destroys it
  EXPECT_TRUE(qztest::WaitForText(unit_.run() / "ui.log", "window \"Posted\" destroyed", std::chrono::seconds(20)));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_TRUE(Traced("PostMessageW remote 0x10 -> 1")) << unit_.TraceLog();
}

TEST_F(RemoteWindowTest, ADeadPeerEndsTheWaitAndItsWindowsAreGone) {
  auto child = StartChild("Doomed");
  HWND h = FindWindowW(nullptr, u"Doomed");
  ASSERT_NE(h, nullptr);

  // A send that the peer never answers ends when the peer dies.
  auto pending = std::async(std::launch::async, [h] { return SendMessageW(h, kBlock, 0, 0); });
  ASSERT_TRUE(qztest::WaitForText(unit_.run() / "probe.log", "blocking", std::chrono::seconds(20)));
  child->Kill(SIGKILL);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pending.get(), 0);

  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(FindWindowW(nullptr, u"Doomed"), nullptr);
  EXPECT_TRUE(WindowFiles().empty());  // the dead peer's list was removed
}

TEST_F(RemoteWindowTest, AListUnderALivePidButAnotherTokenIsStale) {
  // As after a process ended without withdrawing and its pid was given to
  // another process: the pid runs, but its listener is not that one.
  auto child = StartChild("Real");
  std::filesystem::path ghost = unit_.run() / "windows" / (std::to_string(child->pid()) + "-0000000000000001.txt");
  unit_.Write(ghost, "# ghost\n10010\tQzRemoteProbe\tGhost\n");
  EXPECT_EQ(FindWindowW(nullptr, u"Ghost"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(ghost));
  EXPECT_NE(FindWindowW(nullptr, u"Real"), nullptr);  // the real one is still there
}

}  // namespace
