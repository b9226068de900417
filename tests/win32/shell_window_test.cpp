// The unit's shell window "Launcher application" and the updater, across
// two processes under Wine: the window is made here with the layer's own
// calls (as the unit's shell makes it), Instar.exe finds it with
// FindWindowW and asks it to close with message 0x8077. A window of
// another unit image, on the same screen, is not the unit's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ce/window.h"
#include "win_unit.h"

namespace {

using namespace std::chrono_literals;
using qztest::TempUnit;

constexpr ce::UINT kCloseRequest = ce::WM_APP + 0x77;

// The shell's window on a thread of its own, with its message loop.
class Shell {
 public:
  explicit Shell(bool closes) : closes_(closes) {
    thread_ = std::thread([this] { Loop(); });
    while (!ready_) std::this_thread::sleep_for(1ms);
  }
  ~Shell() {
    if (window_ && ce::IsWindow(window_)) ce::PostMessageW(window_, ce::WM_CLOSE, 0, 0);
    thread_.join();
  }
  bool Asked() const { return asked_; }
  bool Open() const { return ce::IsWindow(window_); }

 private:
  static ce::LRESULT Proc(ce::HWND h, ce::UINT msg, ce::WPARAM wParam, ce::LPARAM lParam) {
    auto* self = reinterpret_cast<Shell*>(ce::GetWindowLongPtrW(h, ce::GWLP_USERDATA));
    if (msg == kCloseRequest && self) {
      self->asked_ = true;
      if (self->closes_) ce::DestroyWindow(h);
      return 0;
    }
    if (msg == ce::WM_DESTROY) ce::PostQuitMessage(0);
    return ce::DefWindowProcW(h, msg, wParam, lParam);
  }

  void Loop() {
    static const bool registered = [] {
      ce::WNDCLASSW wc{};
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = u"QzTestShell";
      return ce::RegisterClassW(&wc) != 0;
    }();
    if (registered) {
      window_ = ce::CreateWindowExW(0, u"QzTestShell", u"Launcher application", ce::WS_POPUP, 0, 0, 10, 10,
                                    nullptr, nullptr, nullptr, nullptr);
      if (window_) ce::SetWindowLongPtrW(window_, ce::GWLP_USERDATA, reinterpret_cast<ce::LONG_PTR>(this));
    }
    ready_ = true;
    if (!window_) return;
    ce::MSG m;
    while (ce::GetMessageW(&m, nullptr, 0, 0) > 0) ce::DispatchMessageW(&m);
  }

  const bool closes_;                 // it goes when asked
  std::thread thread_;                // its thread
  ce::HWND window_ = nullptr;         // "Launcher application"
  std::atomic<bool> ready_{false};    // the window is made (or could not be)
  std::atomic<bool> asked_{false};    // 0x8077 came
};

int Updater(const TempUnit& image) {
  qzwin::Run instar(qzwin::Program("Instar"),
                    {{L"UNIT_ROOT", image.root().wstring()}, {L"UNIT_TIME_SCALE", L"0.01"}});
  return instar.Wait(60s);
}

const char* kStays = "Error: The Lanucher Window can't exit !";

TEST(Win32ShellWindow, TheUpdaterAsksTheUnitsShellToClose) {
  struct Case {
    const char* what;
    bool closes;         // the shell goes when asked
    bool sameImage;      // the window is of the updater's unit image
    bool asked;          // the request reached it
    bool errorBox;       // the updater says the window stayed
  } cases[] = {
      {"shell that closes", true, true, true, false},
      {"shell that stays", false, true, true, true},
      {"window of another image", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = std::make_unique<TempUnit>();
    std::unique_ptr<Shell> shell;
    if (!c.sameImage) shell = std::make_unique<Shell>(c.closes);  // tagged with the other image
    TempUnit image;
    if (c.sameImage) shell = std::make_unique<Shell>(c.closes);
    ASSERT_TRUE(shell->Open());

    ASSERT_EQ(Updater(image), 0) << image.UiLog();
    EXPECT_EQ(shell->Asked(), c.asked);
    EXPECT_EQ(shell->Open(), !(c.asked && c.closes));
    const std::string ui = image.UiLog();
    EXPECT_EQ(ui.find(kStays) != std::string::npos, c.errorBox) << ui;
    shell.reset();
  }
}

}  // namespace
