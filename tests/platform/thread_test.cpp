// thread_test.cpp - AfxBeginThread over the layer's threads, and a worker's
// message box that waits for a person while the user-interface thread's
// timer goes on.
//
// The last test runs this test program again as a child on a terminal of
// its own (a pseudo-terminal): started with "--qz-box-child" it makes a
// window with a 100 ms timer that shows each tick in the window's text, and
// a worker that shows a message box; the test answers the box by typing
// Enter once it has seen the timer tick while the box was up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "afxwin.h"
#include "ce/crt.h"
#include "unit_fixture.h"

extern char** environ;

namespace {

// ---- the child on a terminal ---------------------------------------------------------

LRESULT ProbeProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  static int ticks = 0;
  if (msg == WM_TIMER) {
    std::u16string text = u"tick " + ce::FromUtf8(std::to_string(++ticks));
    SetWindowTextW(h, text.c_str());
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, msg, wParam, lParam);
}

UINT BoxWorker(LPVOID window) {
  MessageBoxW(nullptr, u"from the worker", u"Worker", MB_OK);  // waits for Enter on the terminal
  PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
  return 0;
}

void BoxChild() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ProbeProc;
  wc.lpszClassName = u"QzProbe";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, u"QzProbe", u"probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetTimer(h, 1, 100, nullptr);
  if (!h || !AfxBeginThread(&BoxWorker, h)) ce::exit(3);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  ce::exit(0);
}

// The child's part runs as the test environment's set-up: after every
// static object of the layer (its clock among them) is made, before any test.
struct BoxChildRun : ::testing::Environment {
  void SetUp() override { BoxChild(); }
};

const bool kChild = [] {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(f, arg, '\0'))
    if (arg == "--qz-box-child") return ::testing::AddGlobalTestEnvironment(new BoxChildRun) != nullptr;
  return false;
}();

// ---- in-process workers --------------------------------------------------------------

// What a worker saw, handed back to the test.
struct Seen {
  std::mutex lock;
  std::condition_variable done;
  bool ran = false;
  LPVOID param = nullptr;
  std::thread::id thread;
  CWinThread* self = nullptr;  // AfxGetThread() in the worker
  int boxAnswer = 0;
};

UINT RecordingWorker(LPVOID param) {
  auto* seen = static_cast<Seen*>(param);
  int answer = AfxMessageBox(u"from the worker");
  std::lock_guard g(seen->lock);
  seen->ran = true;
  seen->param = param;
  seen->thread = std::this_thread::get_id();
  seen->self = AfxGetThread();
  seen->boxAnswer = answer;
  seen->done.notify_all();
  return 7;
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("UNIT_SCREEN", "off", 1); }
  qztest::TempUnit unit_;
};

TEST_F(ThreadTest, AKeptThreadStartsWhenResumedAndReportsItsEnd) {
  Seen seen;
  CWinThread* t = AfxBeginThread(&RecordingWorker, &seen, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  t->m_bAutoDelete = FALSE;  // kept: the test waits on it and deletes it
  EXPECT_EQ(t->GetThreadPriority(), THREAD_PRIORITY_NORMAL);
  {
    std::lock_guard g(seen.lock);
    EXPECT_FALSE(seen.ran);  // suspended
  }
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(t->ResumeThread(), 1u);
  ASSERT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(seen.ran);
  EXPECT_EQ(seen.param, &seen);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.self, t);
  EXPECT_EQ(seen.boxAnswer, IDOK);
  EXPECT_EQ(AfxGetThread(), AfxGetApp());  // this thread is not the worker

  const std::string id = std::to_string(t->m_nThreadID);
  std::vector<std::string> trace;
  for (const std::string& e : qztest::Events(unit_.TraceLog()))
    if (e.find(id) != std::string::npos) trace.push_back(e);
  // The end and the wait for it come in either order.
  ASSERT_EQ(trace.size(), 5u) << unit_.TraceLog();
  std::sort(trace.begin() + 3, trace.end());
  EXPECT_EQ(trace, (std::vector<std::string>{"CreateThread " + id + " suspended", "SetThreadPriority " + id + " 3",
                                             "ResumeThread " + id, "WaitForSingleObject thread " + id + " INFINITE",
                                             "thread " + id + " ended 7"}));
  delete t;
}

TEST_F(ThreadTest, AWorkerStartsAtOnceAndItsBoxIsRecorded) {
  Seen seen;
  ASSERT_NE(AfxBeginThread(&RecordingWorker, &seen), nullptr);  // deletes itself at the end
  std::unique_lock lk(seen.lock);
  ASSERT_TRUE(seen.done.wait_for(lk, std::chrono::seconds(20), [&] { return seen.ran; }));
  EXPECT_EQ(seen.param, &seen);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  std::vector<std::string> ui = qztest::Events(unit_.UiLog());
  EXPECT_EQ(ui, (std::vector<std::string>{"messagebox \"\" \"from the worker\" icon exclamation shown",
                                          "messagebox \"\" \"from the worker\" answered 1"}));
}

TEST_F(ThreadTest, RefusedStarts) {
  struct Case {
    const char* what;
    AFX_THREADPROC proc;
    int priority;
  };
  const Case cases[] = {
      {"no procedure", nullptr, THREAD_PRIORITY_NORMAL},
      {"priority above idle", &RecordingWorker, 8},
      {"negative priority", &RecordingWorker, -1},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(AfxBeginThread(c.proc, nullptr, c.priority), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_EQ(qztest::CountOf(unit_.TraceLog(), "CreateThread"), 0);
}

class CWorkerException : public CException {
 public:
  static std::atomic<int> reports;
  int ReportError(UINT, UINT) const override {
    ++reports;
    return IDOK;
  }
};
std::atomic<int> CWorkerException::reports{0};

UINT ThrowingWorker(LPVOID) { throw new CWorkerException; }

TEST_F(ThreadTest, AClassLibraryExceptionIsReportedAndEndsOnlyTheWorker) {
  CWinThread* t = AfxBeginThread(&ThrowingWorker, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  t->m_bAutoDelete = FALSE;
  t->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t->m_hThread, &code);
  EXPECT_EQ(code, 0xFFFFFFFFu);
  EXPECT_EQ(CWorkerException::reports, 1);
  delete t;
}

// ---- the worker's box on a terminal ------------------------------------------------------

// A child of this program on a pseudo-terminal of its own (standard input,
// output and error), which a test reads and types into.
class TerminalChild {
 public:
  TerminalChild(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    std::string slave = ::ptsname(master_);
    std::vector<std::string> argv = args, envp = env;
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    for (std::string& s : envp) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (fd < 0) ::_exit(126);
      for (int i = 0; i < 3; ++i) ::dup2(fd, i);
      ::execve("/proc/self/exe", a.data(), e.data());
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~TerminalChild() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads what the child drew so far (the terminal must not fill up).
  void Drain() {
    char buf[4096];
    while (::read(master_, buf, sizeof buf) > 0) {
    }
  }
  void Type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }
  // The exit status once it has ended, else -1.
  int Poll() {
    if (ended_) return status_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return -1;
    ended_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

TEST(ThreadOnTerminal, TheWorkersBoxWaitsWhileTheTimerGoesOn) {
  qztest::TempUnit unit;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("UNIT_", 0) != 0) env.push_back(kv);
  }
  env.push_back("UNIT_ROOT=" + unit.root().string());
  env.push_back("UNIT_TIME_SCALE=0.2");  // a tick every 20 ms
  TerminalChild child({"platform_thread_test", "--qz-box-child"}, env);
  if (!child.started()) GTEST_SKIP() << "no pseudo-terminal on this machine";

  // Once the box is up, the timer must tick on: three ticks after the box was
  // shown, Enter answers it; the worker then closes the window.
  bool typed = false;
  int status = -1;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((status = child.Poll()) < 0 && std::chrono::steady_clock::now() < limit) {
    child.Drain();
    if (!typed) {
      std::vector<std::string> ui = qztest::Events(unit.UiLog());
      int ticksAfterBox = -1;
      for (const std::string& e : ui) {
        if (e.find("messagebox \"Worker\"") != std::string::npos && e.ends_with(" shown")) ticksAfterBox = 0;
        if (ticksAfterBox >= 0 && e.find("text \"tick") != std::string::npos) ++ticksAfterBox;
      }
      if (ticksAfterBox >= 3) {
        child.Type("\n");
        typed = true;
      }
    }
    ::poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(typed) << unit.UiLog();
  ASSERT_EQ(status, 0) << unit.UiLog();

  // In ui.log: the box shown, ticks while it is up, then its answer and the end.
  std::vector<std::string> ui = qztest::Events(unit.UiLog());
  auto at = [&](const std::string& piece) {
    for (size_t i = 0; i < ui.size(); ++i)
      if (ui[i].find(piece) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  int shown = at("messagebox \"Worker\" \"from the worker\" icon none shown");
  int answered = at("messagebox \"Worker\" \"from the worker\" answered 1");
  int destroyed = at("window \"probe\" destroyed");
  ASSERT_GE(shown, 0);
  ASSERT_GT(answered, shown);
  EXPECT_GT(destroyed, answered);
  int ticks = 0;
  for (int i = shown; i < answered; ++i) ticks += ui[i].find("text \"tick") != std::string::npos;
  EXPECT_GE(ticks, 3);
}

}  // namespace
