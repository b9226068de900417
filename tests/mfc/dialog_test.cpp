// dialog_test.cpp - CDialog's modal run, its handlers and what run/ui.log
// records of it; CWinApp's loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "afxwin.h"
#include "core/resource_script.h"
#include "unit_fixture.h"

namespace {

// Timers run on the unit clock; at this scale a 100 ms period takes 5 ms.
const bool kScaled = [] { return ::setenv("UNIT_TIME_SCALE", "0.05", 1) == 0; }();

const char kScript[] =
    "#include \"ids.h\"\n"
    "IDD_TEST DIALOGEX 0, 0, 120, 50\n"
    "STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION\n"
    "EXSTYLE WS_EX_CAPTIONOKBTN\n"
    "CAPTION \"测试\"\n"
    "BEGIN\n"
    "    LTEXT \"Waiting...\",IDC_TEXT,8,8,100,8\n"
    "    DEFPUSHBUTTON \"OK\",IDOK,40,30,40,14\n"
    "END\n"
    "IDI_APP ICON \"app.ico\"\n";
const char kIds[] = "#define IDD_TEST 500\n#define IDC_TEXT 1001\n#define IDI_APP 128\n";

// What the test dialog does, set by each test.
struct Plan {
  UINT initTimerPeriod = 0;          // start timer 1 with this period (0: none)
  DWORD initSleep = 0;               // then sleep this long: the tick is due when the loop begins
  UINT_PTR foreignTimer = 0;         // also start this timer id (period 50)
  bool postOk = false;               // post IDOK from OnInitDialog
  bool postClose = false;            // post WM_CLOSE from OnInitDialog
  bool hideOnFirstTick = false;      // tick 1: hide, and end on the next tick
  bool throwOnFirstTick = false;     // tick 1: throw a class library exception
  int endWith = 7;                   // the EndDialog result of the last tick
};

class CTestException : public CException {
 public:
  static int reports;
  BOOL GetErrorMessage(WCHAR* buffer, UINT maxCount, UINT*) const override {
    wcsncpy(buffer, u"test failure", maxCount);
    return TRUE;
  }
  int ReportError(UINT, UINT) const override {
    ++reports;
    return IDOK;
  }
};
int CTestException::reports = 0;

class CTestDlg : public CDialog {
 public:
  explicit CTestDlg(const Plan& plan, UINT id = 500) : CDialog(id), plan_(plan) {}

  std::vector<std::string> events;  // what the handlers saw, in order
  CWnd m_text;                      // bound to IDC_TEXT by the data exchange

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1001, m_text); }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    events.push_back(std::string("init visible=") + (IsWindowVisible() ? "1" : "0"));
    if (plan_.initTimerPeriod) SetTimer(1, plan_.initTimerPeriod, nullptr);
    if (plan_.initSleep) Sleep(plan_.initSleep);
    if (plan_.foreignTimer) SetTimer(plan_.foreignTimer, 50, nullptr);
    if (plan_.postOk) PostMessage(WM_COMMAND, IDOK, 0);
    if (plan_.postClose) PostMessage(WM_CLOSE);
    return TRUE;
  }

  afx_msg void OnTimer(UINT_PTR id) override {
    events.push_back("timer " + std::to_string(id));
    if (id == plan_.foreignTimer) {
      KillTimer(id);  // then the default handling
    } else if (id == 1) {
      ++ticks_;
      if (ticks_ == 1 && plan_.throwOnFirstTick) throw new CTestException;
      if (ticks_ == 1 && plan_.hideOnFirstTick) {
        ShowWindow(SW_HIDE);
      } else {
        KillTimer(1);
        CWnd* text = GetDlgItem(1001);
        text->SetWindowText(u"Copying logo...");
        text->InvalidateRect(nullptr, FALSE);
        text->UpdateWindow();
        EndDialog(plan_.endWith);
      }
    }
    CDialog::OnTimer(id);
  }

  void OnOK() override {
    events.push_back("ok");
    CDialog::OnOK();
  }

  void OnCancel() override {
    events.push_back("cancel");
    CDialog::OnCancel();
  }

 private:
  Plan plan_;
  int ticks_ = 0;

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kScaled);
    ce::host::ForgetResourceScripts();
    ce::host::RegisterResourceScriptText("test.rc", kScript, {{"ids.h", kIds}});
  }
  void TearDown() override {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    ce::host::ForgetResourceScripts();
  }
  // The event part of each ui.log line ("<ms> <program>[<pid>] <event>").
  std::vector<std::string> UiEvents() const { return qztest::Events(unit_.UiLog()); }
  qztest::TempUnit unit_;
};

TEST_F(DialogTest, ATimerTickEndsTheModalRun) {
  CTestDlg dlg(Plan{.initTimerPeriod = 100});
  EXPECT_EQ(dlg.DoModal(), 7);
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init visible=0", "timer 1"}));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_text.m_hWnd, nullptr);  // the bound control went with the dialog
  EXPECT_EQ(UiEvents(), (std::vector<std::string>{
                            "dialog 500 \"测试\" created",
                            "dialog 500 control 1001 static \"Waiting...\"",
                            "dialog 500 control 1 button \"OK\"",
                            "dialog 500 shown",
                            "dialog 500 control 1001 text \"Copying logo...\"",
                            "dialog 500 ended 7",
                            "dialog 500 hidden",
                            "dialog 500 destroyed",
                        }));
}

TEST_F(DialogTest, TheCaptionOkAndCloseEndTheRunThroughOnOkAndOnCancel) {
  struct Case {
    Plan plan;
    INT_PTR result;
    const char* handler;
  };
  for (const Case& c : {Case{Plan{.postOk = true}, IDOK, "ok"}, Case{Plan{.postClose = true}, IDCANCEL, "cancel"}}) {
    CTestDlg dlg(c.plan);
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"init visible=0", c.handler}));
  }
  std::vector<std::string> ui = UiEvents();
  EXPECT_NE(std::find(ui.begin(), ui.end(), "dialog 500 ended 1"), ui.end());
  EXPECT_NE(std::find(ui.begin(), ui.end(), "dialog 500 ended 2"), ui.end());
}

TEST_F(DialogTest, OtherTimersKeepTheDefaultHandling) {
  CTestDlg dlg(Plan{.initTimerPeriod = 200, .foreignTimer = 5});
  EXPECT_EQ(dlg.DoModal(), 7);
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init visible=0", "timer 5", "timer 1"}));
}

TEST_F(DialogTest, AHiddenDialogStaysHiddenWhileItsLoopRuns) {
  CTestDlg dlg(Plan{.initTimerPeriod = 100, .hideOnFirstTick = true, .endWith = 3});
  EXPECT_EQ(dlg.DoModal(), 3);
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init visible=0", "timer 1", "timer 1"}));
  std::vector<std::string> ui = UiEvents();
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "dialog 500 hidden"), 1);
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "dialog 500 shown"), 1);
  EXPECT_EQ(ui.back(), "dialog 500 destroyed");
}

// The template shows the dialog before its loop begins; a tick already due
// hides it before the loop first goes idle, and the loop leaves it so.
TEST_F(DialogTest, ADialogHiddenBeforeTheLoopGoesIdleIsNotShownAgain) {
  CTestDlg dlg(Plan{.initTimerPeriod = 100, .initSleep = 300, .hideOnFirstTick = true, .endWith = 3});
  EXPECT_EQ(dlg.DoModal(), 3);
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init visible=0", "timer 1", "timer 1"}));
  std::vector<std::string> ui = UiEvents();
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "dialog 500 shown"), 1);
  auto hidden = std::find(ui.begin(), ui.end(), "dialog 500 hidden");
  ASSERT_NE(hidden, ui.end());
  EXPECT_EQ(std::find(hidden, ui.end(), "dialog 500 shown"), ui.end()) << "shown again after the tick hid it";
}

TEST_F(DialogTest, AnExceptionInAHandlerIsReportedAndTheLoopGoesOn) {
  CTestException::reports = 0;
  CTestDlg dlg(Plan{.initTimerPeriod = 100, .throwOnFirstTick = true});
  EXPECT_EQ(dlg.DoModal(), 7);  // the second tick ends it
  EXPECT_EQ(CTestException::reports, 0);  // no application object: nobody to report to
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init visible=0", "timer 1", "timer 1"}));
}

TEST_F(DialogTest, ADialogThatCannotBeMadeEndsDoModalAtOnce) {
  CTestDlg dlg(Plan{}, 999);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_TRUE(dlg.events.empty());
  EXPECT_EQ(unit_.UiLog(), "");
}

TEST_F(DialogTest, DataExchangeBindsTheControlObject) {
  struct CBindDlg : CTestDlg {
    using CTestDlg::CTestDlg;
    bool bound = false;
    BOOL OnInitDialog() override {
      CTestDlg::OnInitDialog();
      bound = m_text.m_hWnd && CWnd::FromHandle(m_text.m_hWnd) == &m_text && GetDlgItem(1001) == &m_text;
      EndDialog(IDOK);
      return TRUE;
    }
  };
  CBindDlg dlg(Plan{});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(dlg.bound);
  // Ended during its initialisation: never shown.
  std::vector<std::string> ui = UiEvents();
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "dialog 500 shown"), 0);
}

// ---- the application object ------------------------------------------------------------

class CTestApp : public CWinApp {
 public:
  explicit CTestApp(const WCHAR* name = nullptr) : CWinApp(name) {}
  int exits = 0;
  int ExitInstance() override {
    ++exits;
    return CWinApp::ExitInstance();
  }
};

TEST_F(DialogTest, TheApplicationNamesItselfAndQuitsWithoutAMainWindow) {
  {
    CTestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    app.AfxInit(u"QZ_LAUNCHER");
    EXPECT_EQ(std::u16string(app.m_pszAppName), u"QZ_LAUNCHER");
    EXPECT_EQ(std::u16string(AfxGetAppName()), u"QZ_LAUNCHER");
    app.SetRegistryKey(u"Local AppWizard-Generated Applications");
    EXPECT_EQ(std::u16string(app.m_pszRegistryKey), u"Local AppWizard-Generated Applications");
    EXPECT_NE(app.LoadIcon(128), nullptr);
    EXPECT_EQ(app.LoadIcon(129), nullptr);
    EXPECT_EQ(app.Run(), 0);  // no main window: the loop quits at once
    EXPECT_EQ(app.exits, 1);
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
  CTestApp named(u"Given");
  named.AfxInit(u"QZ_LAUNCHER");
  EXPECT_EQ(std::u16string(named.m_pszAppName), u"Given");
  EXPECT_EQ(std::u16string(named.m_pszExeName), u"QZ_LAUNCHER");
}

TEST_F(DialogTest, TheMainWindowsEndQuitsTheApplicationsLoop) {
  CTestApp app;
  CTestException::reports = 0;
  {
    CTestDlg dlg(Plan{.initTimerPeriod = 100, .throwOnFirstTick = true});
    app.m_pMainWnd = &dlg;
    EXPECT_EQ(AfxGetMainWnd(), &dlg);
    EXPECT_EQ(dlg.DoModal(), 7);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
  }
  EXPECT_EQ(CTestException::reports, 1);  // reported through the application
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
}

}  // namespace
