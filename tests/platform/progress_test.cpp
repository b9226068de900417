// progress_test.cpp - the progress bar's messages, what run/ui.log records of
// them, the drawing that follows them, and CProgressCtrl over a dialog's bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afxcmn.h"
#include "core/resource_script.h"
#include "core/screen.h"
#include "unit_fixture.h"

namespace {

// Sends a progress bar the messages a program would send, directly and through CProgressCtrl, and
// checks each answer against the state the bar is left in. The fixture registers a dialog script
// held in memory, so each test can create dialog 102, whose control 1000 is the bar. A change then
// shows in three places: the value the next query returns, a line in ui.log that BarEvents picks
// out, and the row of cells in the drawn dialog. Within a test the calls share one bar, so their
// order matters: an expected answer is often the state left by the call before.
const char kScript[] =
    "#include \"ids.h\"\n"
    "IDD_BAR DIALOGEX 0, 0, 173, 83\n"
    "STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION\n"
    "CAPTION \"Bar\"\n"
    "BEGIN\n"
    "    CONTROL \"Progress1\",IDC_BAR,\"msctls_progress32\",WS_BORDER | PBS_SMOOTH,13,58,142,9\n"
    "END\n";
// The tests use 102 and 1000 as plain numbers, in the create calls, GetDlgItem and the expected
// log lines, so a change here has to be made there too.
const char kIds[] = "#define IDD_BAR 102\n#define IDC_BAR 1000\n";

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("UNIT_SCREEN", "off", 1);
    // Scripts registered earlier in the process are dropped first, so dialog 102 comes from the
    // text registered next.
    host::ForgetResourceScripts();
    host::RegisterResourceScriptText("bar.rc", kScript, {{"ids.h", kIds}});
  }
  void TearDown() override { host::ForgetResourceScripts(); }
  // The ui.log events of the bar (its creation and its range and position).
  std::vector<std::string> BarEvents() const {
    std::vector<std::string> out;
    // rfind with position 0 tests only the start of the line. The prefix names control 1000 and
    // the word progress, so lines of another control, or a text change of this bar, are left out.
    for (const std::string& e : qztest::Events(unit_.UiLog()))
      if (e.rfind("dialog 102 control 1000 progress ", 0) == 0) out.push_back(e);
    return out;
  }
  qztest::TempUnit unit_;
};

// TRUE for WM_INITDIALOG leaves the first focus to the dialog manager; 0 for the other messages
// leaves them to the default handling.
INT_PTR PlainDlgProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// The casts to WORD keep the low 16 bits, so a negative limit does not spill into the other half:
// Packed(-10, 10) is 0x000AFFF6.
constexpr LPARAM Packed(int low, int high) { return MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)); }

// One message and what must hold after it. A row states only its own message; the range, position
// and step size it starts from are those left by the rows above it.
struct Step {
  const char* what;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;             // what the message returns
  int low, high, pos;         // the bar afterwards
};

TEST_F(ProgressTest, MessagesFollowTheWindowsRulesAndTheLogHasOneLinePerChange) {
  HWND d = CreateDialogParamW(nullptr, MAKEINTRESOURCE(102), nullptr, &PlainDlgProc, 0);
  ASSERT_NE(d, nullptr);
  HWND bar = GetDlgItem(d, 1000);
  ASSERT_NE(bar, nullptr);

  // The rows depend on their order, since all go to the same bar. A setter returns the value it
  // replaces. A step past a limit wraps by the width of the range: with -10 to 10 the width is 20,
  // so 8 + 7 = 15 becomes -5, and with step -9, -5 - 9 = -14 becomes 6. PBM_SETPOS and
  // PBM_DELTAPOS stop at the limit instead.
  const Step steps[] = {
      {"initial position", PBM_GETPOS, 0, 0, 0, 0, 100, 0},
      {"initial step", PBM_SETSTEP, 10, 0, 10, 0, 100, 0},
      {"16-bit range", PBM_SETRANGE, 0, Packed(0, 12), Packed(0, 100), 0, 12, 0},
      {"the same range again", PBM_SETRANGE, 0, Packed(0, 12), Packed(0, 12), 0, 12, 0},
      {"position", PBM_SETPOS, 5, 0, 0, 0, 12, 5},
      {"the same position again", PBM_SETPOS, 5, 0, 5, 0, 12, 5},
      {"position above the range", PBM_SETPOS, 50, 0, 5, 0, 12, 12},
      {"position below the range", PBM_SETPOS, static_cast<WPARAM>(-3), 0, 12, 0, 12, 0},
      // A total of 70000 in the high word, as a timer packs it: 70000 - 65536.
      {"total above 65535 wraps", PBM_SETRANGE, 0, static_cast<LPARAM>(70000) << 16, Packed(0, 12), 0, 4464, 0},
      {"a position past the wrapped total is a full bar", PBM_SETPOS, 5000, 0, 0, 0, 4464, 4464},
      {"a 32-bit range moves the position into it", PBM_SETRANGE32, static_cast<WPARAM>(-10), 10,
       Packed(0, 4464), -10, 10, 10},
      {"the same 32-bit range", PBM_SETRANGE32, static_cast<WPARAM>(-10), 10, Packed(-10, 10), -10, 10, 10},
      {"delta stops at the minimum", PBM_DELTAPOS, static_cast<WPARAM>(-25), 0, 10, -10, 10, -10},
      {"delta", PBM_DELTAPOS, 4, 0, -10, -10, 10, -6},
      {"step size", PBM_SETSTEP, 7, 0, 10, -10, 10, -6},
      {"step", PBM_STEPIT, 0, 0, -6, -10, 10, 1},
      {"step", PBM_STEPIT, 0, 0, 1, -10, 10, 8},
      {"a step past the maximum starts over by the range's width", PBM_STEPIT, 0, 0, 8, -10, 10, -5},
      {"negative step below the minimum wraps from the maximum", PBM_SETSTEP, static_cast<WPARAM>(-9), 0, 7, -10,
       10, -5},
      {"", PBM_STEPIT, 0, 0, -5, -10, 10, 6},
      {"range leaving the position inside", PBM_SETRANGE, 0, Packed(0, 100), Packed(-10, 10), 0, 100, 6},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(SendMessageW(bar, s.msg, s.wParam, s.lParam), s.result) << s.what;
    // No row expects 99, so a limit the message failed to write would show.
    PBRANGE range{99, 99};
    // TRUE asks for the low limit as the return value and FALSE for the high one; the structure
    // gets both whichever is asked for.
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), s.low) << s.what;
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), s.high) << s.what;
    EXPECT_EQ(range.iLow, s.low) << s.what;
    EXPECT_EQ(range.iHigh, s.high) << s.what;
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), s.pos) << s.what;
  }
  // Ordinary control messages still reach the default handling.
  EXPECT_TRUE(SetWindowTextW(bar, u"renamed"));

  // A repeated range or position and a new step size add no line. Positions are logged after
  // clamping, so the request for 50 appears as 12. The range -10 to 10 is followed by pos 10
  // because it pulled the position down from 4464, while the last range has no such line, as 6
  // already lies inside it.
  EXPECT_EQ(BarEvents(), (std::vector<std::string>{
                             "dialog 102 control 1000 progress \"Progress1\"",  // created
                             "dialog 102 control 1000 progress range 0 12",
                             "dialog 102 control 1000 progress pos 5",
                             "dialog 102 control 1000 progress pos 12",
                             "dialog 102 control 1000 progress pos 0",
                             "dialog 102 control 1000 progress range 0 4464",
                             "dialog 102 control 1000 progress pos 4464",
                             "dialog 102 control 1000 progress range -10 10",
                             "dialog 102 control 1000 progress pos 10",
                             "dialog 102 control 1000 progress pos -10",
                             "dialog 102 control 1000 progress pos -6",
                             "dialog 102 control 1000 progress pos 1",
                             "dialog 102 control 1000 progress pos 8",
                             "dialog 102 control 1000 progress pos -5",
                             "dialog 102 control 1000 progress pos 6",
                             "dialog 102 control 1000 progress range 0 100",
                         }));
  // BarEvents skips this line, which has text where the prefix has progress, so the whole log is
  // searched.
  EXPECT_NE(unit_.UiLog().find("dialog 102 control 1000 text \"renamed\""), std::string::npos);
  DestroyWindow(d);
}

TEST_F(ProgressTest, TheDrawingShowsTheRangeAndPosition) {
  HWND d = CreateDialogParamW(nullptr, MAKEINTRESOURCE(102), nullptr, &PlainDlgProc, 0);
  ASSERT_NE(d, nullptr);
  HWND bar = GetDlgItem(d, 1000);
  // Takes a new picture of the dialog at each call, so the row shows the messages sent up to then.
  // The bar's row is the first line with a bracket in it.
  auto barRow = [&] {
    std::optional<host::ScreenDialog> s = host::ScreenOf(d);
    std::vector<std::string> lines = host::DrawDialog(*s);
    for (const std::string& line : lines)
      if (line.find('[') != std::string::npos) return line;
    return std::string();
  };
  EXPECT_NE(barRow().find("[..."), std::string::npos);  // empty at first
  SendMessageW(bar, PBM_SETRANGE, 0, Packed(0, 4));
  SendMessageW(bar, PBM_SETPOS, 2, 0);
  std::string half = barRow();
  // The number of cells is counted, not assumed, so the test does not depend on how wide the
  // layout draws the bar. Position 2 of 0 to 4 fills half of them, rounded down when the number is
  // odd.
  int cells = qztest::CountOf(half, "#") + qztest::CountOf(half, ".");
  EXPECT_EQ(qztest::CountOf(half, "#"), cells / 2) << half;
  SendMessageW(bar, PBM_SETPOS, 9, 0);  // clamped to 4: full
  std::string full = barRow();
  EXPECT_EQ(qztest::CountOf(full, "#"), cells) << full;
  DestroyWindow(d);
}

// The class library's side: a dialog that binds the bar by data exchange.
class CBarDlg : public CDialog {
 public:
  CBarDlg() : CDialog(102u) {}
  CProgressCtrl m_bar;

 protected:
  // Runs during Create, which is why m_bar already has its window when Create returns.
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1000, m_bar); }
};

TEST_F(ProgressTest, CProgressCtrlBoundByDataExchange) {
  CBarDlg dlg;
  ASSERT_TRUE(dlg.Create(102));
  ASSERT_NE(dlg.m_bar.GetSafeHwnd(), nullptr);
  // Neither limit is -1, so these values show that GetRange wrote both.
  int low = -1, high = -1;
  dlg.m_bar.GetRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100);

  dlg.m_bar.SetRange(0, static_cast<short>(70000));  // the device's short: wraps to 4464
  dlg.m_bar.GetRange(low, high);
  EXPECT_EQ(high, 4464);
  dlg.m_bar.SetRange32(0, 40);
  // The setters return the old value here too: 30 + 20 stops at 40, the old step is the initial
  // 10, and StepIt returns the 40 it started from.
  EXPECT_EQ(dlg.m_bar.SetPos(30), 0);
  EXPECT_EQ(dlg.m_bar.OffsetPos(20), 30);
  EXPECT_EQ(dlg.m_bar.GetPos(), 40);
  EXPECT_EQ(dlg.m_bar.SetStep(15), 10);
  EXPECT_EQ(dlg.m_bar.StepIt(), 40);
  EXPECT_EQ(dlg.m_bar.GetPos(), 15);  // 55 is past 40: starts over

  // A bar made in code starts with the range 0 to 100, like the one from the script, so 70 is kept
  // as it is.
  CProgressCtrl made;
  RECT r{0, 0, 100, 10};
  ASSERT_TRUE(made.Create(WS_CHILD | WS_VISIBLE, r, &dlg, 1001));
  EXPECT_EQ(made.SetPos(70), 0);
  EXPECT_EQ(made.GetPos(), 70);
  EXPECT_EQ(dlg.GetDlgItem(1001)->GetSafeHwnd(), made.GetSafeHwnd());

  // The second bar's position 70 is missing because its lines name control 1001.
  EXPECT_EQ(BarEvents(), (std::vector<std::string>{
                             "dialog 102 control 1000 progress \"Progress1\"",
                             "dialog 102 control 1000 progress range 0 4464",
                             "dialog 102 control 1000 progress range 0 40",
                             "dialog 102 control 1000 progress pos 30",
                             "dialog 102 control 1000 progress pos 40",
                             "dialog 102 control 1000 progress pos 15",
                         }));
  // Destroys the child windows too, the bar in made among them, while both C++ objects still
  // exist.
  dlg.DestroyWindow();
}

}  // namespace
