// messagebox_test.cpp - MessageBoxW and the class library's boxes without a
// terminal: what run/ui.log records and which button answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "afxwin.h"
#include "unit_fixture.h"

namespace {

// Never draw or wait, even when the tests run in a terminal.
const bool kNoScreen = [] { return ::setenv("UNIT_SCREEN", "off", 1) == 0; }();

class MessageBoxTest : public ::testing::Test {
 protected:
  // kNoScreen is set during static initialization and is false if setenv failed; stopping here
  // keeps a box from opening while the screen setting is unknown.
  void SetUp() override { ASSERT_TRUE(kNoScreen); }
  // The event part of each ui.log line ("<ms> <program>[<pid>] <event>").
  std::vector<std::string> UiEvents() const { return qztest::Events(unit_.UiLog()); }
  qztest::TempUnit unit_;
};

struct BoxCase {
  const WCHAR* caption;
  const WCHAR* text;
  UINT type;
  int answer;          // the default button
  const char* shown;   // the ui.log line when shown
};

TEST_F(MessageBoxTest, EachBoxIsRecordedAndDismissedWithItsDefaultButton) {
  const BoxCase cases[] = {
      {u"QZ_LAUNCHER", u"UPDATE LOGO FAILED.", MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND, IDOK,
       "messagebox \"QZ_LAUNCHER\" \"UPDATE LOGO FAILED.\" icon exclamation shown"},
      {u"Instar", u"Update complete,Please restart", MB_OK, IDOK,
       "messagebox \"Instar\" \"Update complete,Please restart\" icon none shown"},
      {u"Q", u"Go on?", MB_YESNO | MB_ICONQUESTION, IDYES, "messagebox \"Q\" \"Go on?\" icon question buttons yesno shown"},
      {u"Q", u"Go on?", MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO,
       "messagebox \"Q\" \"Go on?\" icon none buttons yesnocancel shown"},
      {u"E", u"Stop", MB_OKCANCEL | MB_ICONSTOP | MB_TOPMOST | MB_DEFBUTTON2, IDCANCEL,
       "messagebox \"E\" \"Stop\" icon stop buttons okcancel shown"},
      {u"I", u"Info", MB_RETRYCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON4, IDRETRY,  // beyond the buttons: the first
       "messagebox \"I\" \"Info\" icon information buttons retrycancel shown"},
      {nullptr, u"line 1\r\n\"two\"\t\\", MB_OK, IDOK,
       "messagebox \"Error\" \"line 1\\r\\n\\\"two\\\"\\t\\\\\" icon none shown"},
      {u"测试", nullptr, MB_OK, IDOK, "messagebox \"测试\" \"\" icon none shown"},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.shown);
    // Empties the log, so that the two lines expected below can only be this case's.
    unit_.Write(unit_.run() / "ui.log", "");
    EXPECT_EQ(MessageBoxW(nullptr, c.text, c.caption, c.type), c.answer);
    std::vector<std::string> ui = UiEvents();
    ASSERT_EQ(ui.size(), 2u);
    EXPECT_EQ(ui[0], c.shown);
    // The answer line repeats the shown line up to " icon " and then gives the button's number:
    // for the first yes/no case it is messagebox "Q" "Go on?" answered 6 (IDYES).
    std::string head = std::string(c.shown).substr(0, std::string(c.shown).find(" icon "));
    EXPECT_EQ(ui[1], head + " answered " + std::to_string(c.answer));
  }
}

TEST_F(MessageBoxTest, AnUnknownButtonSetFailsWithoutABox) {
  // Cleared first, so that an error code left by an earlier call cannot pass for this one's.
  SetLastError(0);
  // 6 is one above MB_RETRYCANCEL (5), the highest button set the cases above use. 0 is no
  // button's number, so a caller can tell the failure from an answer.
  EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", 6), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(unit_.UiLog(), "");
}

TEST_F(MessageBoxTest, BoxesOfSeveralThreadsAreEachAnswered) {
  std::vector<std::thread> threads;
  std::atomic<int> answers{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&answers, i] {
      std::u16string text = u"box " + FromUtf8(std::to_string(i));
      answers += MessageBoxW(nullptr, text.c_str(), u"T", MB_OK);
    });
  for (std::thread& t : threads) t.join();
  // After the joins every thread has added its answer. The sum alone could also come from one 4
  // and three 0s, so the log is counted too: four lines must say 1 (IDOK).
  EXPECT_EQ(answers, 4 * IDOK);
  EXPECT_EQ(qztest::CountOf(unit_.UiLog(), " answered 1"), 4);
}

class CBoxApp : public CWinApp {};

TEST_F(MessageBoxTest, TheClassLibrarysBoxesCarryTheApplicationsName) {
  CBoxApp app;
  app.AfxInit(u"QZ_LAUNCHER");
  struct LibraryCase {
    // A plain function pointer, to which the lambdas below convert because they capture nothing.
    // The box opens when the loop calls it, after the log has been emptied.
    int (*show)();
    int answer;
    const char* shown;
  };
  const LibraryCase cases[] = {
      {[] { return AfxMessageBox(u"UPDATE LOGO FAILED.", MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND); }, IDOK,
       "messagebox \"QZ_LAUNCHER\" \"UPDATE LOGO FAILED.\" icon exclamation shown"},
      // No icon given: the class library picks one by the buttons.
      {[] { return AfxMessageBox(u"Update complete,Please restart"); }, IDOK,
       "messagebox \"QZ_LAUNCHER\" \"Update complete,Please restart\" icon exclamation shown"},
      {[] { return AfxMessageBox(u"Sure?", MB_YESNO); }, IDYES,
       "messagebox \"QZ_LAUNCHER\" \"Sure?\" icon question buttons yesno shown"},
      {[] { return AfxMessageBox(u"Stop", MB_ICONSTOP); }, IDOK, "messagebox \"QZ_LAUNCHER\" \"Stop\" icon stop shown"},
      {[] {
         // No window is created for this object; the box still takes the application's name as its
         // caption.
         CWnd wnd;
         return wnd.MessageBox(u"Plain");  // CWnd's box adds no icon
       },
       IDOK, "messagebox \"QZ_LAUNCHER\" \"Plain\" icon none shown"},
      {[] {
         // A caption passed by the caller wins over the application's name.
         CWnd wnd;
         return wnd.MessageBox(u"Own", u"Caption", MB_OKCANCEL);
       },
       IDOK, "messagebox \"Caption\" \"Own\" icon none buttons okcancel shown"},
  };
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.shown);
    unit_.Write(unit_.run() / "ui.log", "");
    EXPECT_EQ(c.show(), c.answer);
    std::vector<std::string> ui = UiEvents();
    // The second line is required but not compared; the wording of the answer is checked by
    // EachBoxIsRecordedAndDismissedWithItsDefaultButton.
    ASSERT_EQ(ui.size(), 2u);
    EXPECT_EQ(ui[0], c.shown);
  }
}

}  // namespace
