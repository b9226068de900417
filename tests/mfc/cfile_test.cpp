// cfile_test.cpp - CFile over the unit's files, CFileException's causes and
// texts from real failing calls, file status, and the error box of an
// exception that leaves a window message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "afxwin.h"
#include "core/resource_script.h"
#include "system_call_slots.h"
#include "unit_fixture.h"

namespace {

// A namespace-scope initialiser sets the variables before gtest runs a test. The result is kept so
// that SetUp can report a failure.
const bool kSetUp = [] {
  // The last argument, 1, replaces a value already in the environment.
  return ::setenv("UNIT_SCREEN", "off", 1) == 0 && ::setenv("UNIT_TIME_SCALE", "0.05", 1) == 0;
}();

// gtest builds a new fixture for each test, so each starts with its own unit and the same two
// files, whatever an earlier test wrote.
class CFileTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. In data.bin each digit equals its
  // offset, which makes the expected reads easy to check.
  void SetUp() override {
    ASSERT_TRUE(kSetUp);
    unit_.Write(unit_.Host("DATA/data.bin"), "0123456789");
    unit_.Write(unit_.Host("DATA/ro.ini"), "read only");
    ASSERT_TRUE(SetFileAttributesW(u"\\DATA\\ro.ini", FILE_ATTRIBUTE_READONLY));
  }
  // Runs even when a test returns early from a failed assertion, so a replaced system call cannot
  // reach the next test.
  void TearDown() override { ce::host::ResetSystemCalls(); }
  qztest::TempUnit unit_;
};

// One file is carried through all steps, so each expected value depends on the previous ones:
// writing "ab" at 5 makes 01234ab789, and the last read sees that text again.
TEST_F(CFileTest, ReadsWritesSeeksAndSizes) {
  CFile f;
  // The file was created as DATA/data.bin; the lookup ignores case, while GetFileName returns the
  // spelling used here.
  ASSERT_TRUE(f.Open(u"\\data\\DATA.BIN", CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary));
  EXPECT_EQ(f.GetLength(), 10u);
  EXPECT_EQ(f.GetFileName(), CString(u"DATA.BIN"));
  char buf[16] = {};
  EXPECT_EQ(f.Seek(4, CFile::begin), 4u);
  EXPECT_EQ(f.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(f.GetPosition(), 7u);
  // Relative to the position after the read: 7 - 2 = 5.
  EXPECT_EQ(f.Seek(-2, CFile::current), 5u);
  f.Write("ab", 2);
  EXPECT_EQ(f.SeekToEnd(), 10u);
  EXPECT_EQ(f.Read(buf, 16), 0u);  // at the end: nothing, no exception
  // The single byte written at offset 20 makes the length 21 and leaves a gap from 10 to 19.
  f.Seek(20, CFile::begin);       // beyond the end, as Windows allows
  f.Write("Z", 1);
  EXPECT_EQ(f.GetLength(), 21u);
  // Cuts off the Z but keeps two bytes of the gap, which must read back as zeros.
  f.SetLength(12);
  EXPECT_EQ(f.GetLength(), 12u);
  f.SeekToBegin();
  EXPECT_EQ(f.Read(buf, 16), 12u);
  // The explicit length is needed because the expected text contains NULs, at which a plain
  // literal would end.
  EXPECT_EQ(std::string(buf, 12), std::string("01234ab789\0\0", 12));
  f.Flush();
  f.Close();
  EXPECT_EQ(f.m_hFile, CFile::hFileNull);
  f.Close();  // twice: nothing to do

  // modeCreate truncates unless modeNoTruncate; neither creates without it.
  {
    // The block closes the file through the destructor before the next open. The 12 bytes are
    // those left by SetLength.
    CFile keep(u"\\DATA\\data.bin", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite);
    EXPECT_EQ(keep.GetLength(), 12u);
  }
  {
    CFile fresh(u"\\DATA\\data.bin", CFile::modeCreate | CFile::modeWrite);
    EXPECT_EQ(fresh.GetLength(), 0u);
  }
  EXPECT_EQ(unit_.Read(unit_.Host("DATA/data.bin")), "");
}

// Both codes are checked because several system errors share one cause: 3, 123 and 161 all become
// badPath.
struct OpenCase {
  const char* what;
  const WCHAR* name;
  UINT flags;
  int cause;
  LONG osError;
};

TEST_F(CFileTest, OpenReportsWhyThroughTheExceptionObject) {
  // Stays open for the whole test. The "held exclusively" case asks for shareDenyNone itself and
  // still fails, because this handle denies sharing.
  CFile holder(u"\\DATA\\data.bin", CFile::modeRead | CFile::shareExclusive);
  const OpenCase cases[] = {
      {"missing file", u"\\DATA\\none.txt", CFile::modeRead, CFileException::fileNotFound, 2},
      {"missing folder", u"\\NONE\\x.txt", CFile::modeRead, CFileException::badPath, 3},
      {"read-only file for writing", u"\\DATA\\ro.ini", CFile::modeReadWrite, CFileException::accessDenied, 5},
      {"read-only file replaced", u"\\DATA\\ro.ini", CFile::modeCreate | CFile::modeWrite, CFileException::accessDenied, 5},
      {"a folder", u"\\DATA", CFile::modeRead, CFileException::accessDenied, 5},
      {"held exclusively", u"\\DATA\\data.bin", CFile::modeRead | CFile::shareDenyNone,
       CFileException::sharingViolation, 32},
      {"bad name", u"\\DATA\\a?b", CFile::modeRead, CFileException::badPath, 123},
      {"outside the unit", u"\\..\\etc\\passwd", CFile::modeRead, CFileException::badPath, 161},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    CFile f;
    // A new object for each case, so no cause or name from the previous case can satisfy the
    // checks.
    CFileException e;
    EXPECT_FALSE(f.Open(c.name, c.flags, &e));
    EXPECT_EQ(f.m_hFile, CFile::hFileNull);
    EXPECT_EQ(e.m_cause, c.cause);
    EXPECT_EQ(e.m_lOsError, c.osError);
    EXPECT_EQ(e.m_strFileName, CString(c.name));
    // The failure is then reported by the return value alone; nothing is thrown.
    EXPECT_FALSE(f.Open(c.name, c.flags));  // without an exception object
  }
  // The opening constructor throws instead.
  try {
    CFile f(u"\\DATA\\none.txt", CFile::modeRead);
    ADD_FAILURE() << "no exception";
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
    // MFC throws these exceptions by pointer, and whoever catches one without passing it on must
    // delete it.
    e->Delete();
  }
}

// Runs `op` and returns the exception it threw (cause, os error, text).
struct Thrown {
  // The start value is no cause from the tables, so a call that does not throw shows up as a
  // mismatch and is not mistaken for cause 0.
  int cause = -100;
  LONG osError = 0;
  std::u16string text;
};

// Copies everything out of the exception before deleting it. By then unwinding has already closed
// the file opened inside the operation, so the next case can open it again.
template <class Op>
Thrown Catch(Op op) {
  Thrown t;
  try {
    op();
  } catch (CFileException* e) {
    t.cause = e->m_cause;
    t.osError = e->m_lOsError;
    WCHAR text[256];
    EXPECT_TRUE(e->GetErrorMessage(text, 256));
    t.text = text;
    e->Delete();
  }
  return t;
}

// The operation is a plain function pointer, so its lambda cannot capture anything and has to open
// its own file.
struct FailCase {
  const char* what;
  void (*op)();
  int cause;
  LONG osError;
  const char16_t* text;
};

TEST_F(CFileTest, FailingCallsThrowWithTheCauseAndTheLibrarysText) {
  const FailCase cases[] = {
      {"write to a file open for reading",
       [] {
         CFile f(u"\\DATA\\ro.ini", CFile::modeRead);
         f.Write("x", 1);
       },
       CFileException::accessDenied, 5, u"Access to \\DATA\\ro.ini was denied."},
      {"read from a file open for writing",
       [] {
         CFile f(u"\\DATA\\data.bin", CFile::modeWrite);
         char b[4];
         f.Read(b, 4);
       },
       CFileException::accessDenied, 5, u"Access to \\DATA\\data.bin was denied."},
      {"seek before the start",
       [] {
         CFile f(u"\\DATA\\data.bin", CFile::modeRead);
         f.Seek(-1, CFile::begin);
       },
       CFileException::badSeek, 131, u"Seek failed on \\DATA\\data.bin"},
      {"seek from an unknown origin",
       [] {
         CFile f(u"\\DATA\\data.bin", CFile::modeRead);
         // 7 is none of the known origins. Error 87 has no cause of its own and ends up as
         // genericException.
         f.Seek(0, 7);
       },
       CFileException::genericException, 87, u"An unknown error occurred while accessing \\DATA\\data.bin."},
      {"set the length of a file open for reading",
       [] {
         CFile f(u"\\DATA\\data.bin", CFile::modeRead);
         f.SetLength(2);
       },
       CFileException::accessDenied, 5, u"Access to \\DATA\\data.bin was denied."},
      {"the disk is full",
       [] {
         // The file is opened before the slot is replaced, so opening takes the normal path and
         // just the write fails. ENOSPC must come out as system error 112 and cause diskFull.
         CFile f(u"\\DATA\\data.bin", CFile::modeWrite);
         SystemCalls().write = [](int, const void*, size_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
         f.Write("x", 1);
       },
       CFileException::diskFull, 112, u"Disk full while accessing \\DATA\\data.bin."},
      {"the device fails",
       [] {
         CFile f(u"\\DATA\\data.bin", CFile::modeRead);
         // Same arrangement for reading: EIO becomes error 31 and cause hardIO.
         SystemCalls().read = [](int, void*, size_t) -> ssize_t {
           errno = EIO;
           return -1;
         };
         char b[4];
         f.Read(b, 4);
       },
       CFileException::hardIO, 31, u"A hardware I/O error was reported while accessing \\DATA\\data.bin."},
      {"a file that is not open",
       [] {
         // Without a file there is no name to quote, so the text falls back to "an unnamed file".
         // The cause is fileNotFound although the system error is 6.
         CFile f;
         char b[4];
         f.Read(b, 4);
       },
       CFileException::fileNotFound, 6, u"an unnamed file was not found."},
      {"status of a file that is gone",
       [] { CFile::SetStatus(u"\\DATA\\gone.txt", CFileStatus{}); },
       CFileException::fileNotFound, 2, u"\\DATA\\gone.txt was not found."},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    Thrown t = Catch(c.op);
    // Comes before the checks and the next case, since the slots are shared and later operations
    // need the normal calls.
    ce::host::ResetSystemCalls();
    EXPECT_EQ(t.cause, c.cause);
    EXPECT_EQ(t.osError, c.osError);
    EXPECT_EQ(t.text, c.text);
  }
}

// A text's place in the list is its cause number, starting with 0 for no error, so the order
// matters: an entry put in the middle would shift all that follow.
TEST_F(CFileTest, EveryCauseHasItsText) {
  const std::vector<std::u16string> texts = {
      u"No error occurred.",
      u"An unknown error occurred while accessing f.",
      u"f was not found.",
      u"f contains an incorrect path.",
      u"f could not be opened because there are too many open files.",
      u"Access to f was denied.",
      u"An incorrect file handle was associated with f.",
      u"f could not be removed because it is the current directory.",
      u"f could not be created because the directory is full.",
      u"Seek failed on f",
      u"A hardware I/O error was reported while accessing f.",
      u"A sharing violation occurred while accessing f.",
      u"A locking violation occurred while accessing f.",
      u"Disk full while accessing f.",
      u"An attempt was made to access f past its end.",
  };
  for (int cause = 0; cause < static_cast<int>(texts.size()); ++cause) {
    // The system error is -1 throughout, so the text has to be chosen by the cause.
    CFileException e(cause, -1, u"f");
    WCHAR text[256];
    ASSERT_TRUE(e.GetErrorMessage(text, 256));
    EXPECT_EQ(std::u16string(text), texts[static_cast<size_t>(cause)]);
  }
  CFileException cut(CFileException::accessDenied, 5, u"\\DATA\\ro.ini");
  // Ten units hold nine characters and the NUL, exactly "Access to". A cut text still counts as
  // success.
  WCHAR small[10];
  ASSERT_TRUE(cut.GetErrorMessage(small, 10));
  EXPECT_EQ(std::u16string(small), u"Access to");
  EXPECT_EQ(CFileException::OsErrorToException(ERROR_HANDLE_EOF), CFileException::endOfFile);
  EXPECT_EQ(CFileException::OsErrorToException(ERROR_SHARING_VIOLATION), CFileException::sharingViolation);
}

// Reads a status, changes it and writes it back, first with the time untouched and then with a new
// one. The host's own file time is the reference for the first pass.
TEST_F(CFileTest, StatusRoundTripMakesAFileReadOnlyAndKeepsItsTimes) {
  const auto path = unit_.Host("DATA/data.bin");
  const auto before = qztest::fs::last_write_time(path);
  CFileStatus st;
  ASSERT_TRUE(CFile::GetStatus(u"\\DATA\\DATA.bin", st));
  EXPECT_EQ(st.m_size, 10u);
  EXPECT_EQ(st.m_attribute, CFile::archive);
  EXPECT_NE(st.m_mtime.GetTime(), 0);
  // The name is reported as the caller spelled it, not as data.bin on the host.
  EXPECT_EQ(std::u16string(st.m_szFullName), u"\\DATA\\DATA.bin");

  // Adds the flag to archive, so both must show up in GetFileAttributesW. The time in the status
  // goes back unchanged; CTime counts whole seconds, so writing it out would lose the fraction
  // that the check below compares.
  st.m_attribute |= CFile::readOnly;
  CFile::SetStatus(u"\\DATA\\DATA.bin", st);
  EXPECT_EQ(GetFileAttributesW(u"\\DATA\\data.bin"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(qztest::fs::last_write_time(path), before);  // to the nanosecond
  CFile f;
  EXPECT_FALSE(f.Open(u"\\DATA\\data.bin", CFile::modeWrite));

  // Back again, with a new write time.
  ASSERT_TRUE(CFile::GetStatus(u"\\DATA\\data.bin", st));
  EXPECT_EQ(st.m_attribute, CFile::archive | CFile::readOnly);
  // A plain assignment this time, because it has to drop readOnly.
  st.m_attribute = CFile::archive;
  st.m_mtime = CTime(1000000000);
  CFile::SetStatus(u"\\DATA\\data.bin", st);
  ASSERT_TRUE(CFile::GetStatus(u"\\DATA\\data.bin", st));
  EXPECT_EQ(st.m_attribute, CFile::archive);
  EXPECT_EQ(st.m_mtime.GetTime(), 1000000000);

  // Asking about a missing file returns FALSE, whereas SetStatus on one throws.
  EXPECT_FALSE(CFile::GetStatus(u"\\DATA\\none.txt", st));
  ASSERT_TRUE(CFile::GetStatus(u"\\DATA", st));
  EXPECT_EQ(st.m_attribute, CFile::directory);
}

// ---- an exception that leaves a timer handler ----------------------------------------

const char kScript[] =
    "500 DIALOGEX 0, 0, 120, 50\n"
    "STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION\n"
    "CAPTION \"Launcher\"\n"
    "BEGIN\n"
    "    LTEXT \"Waiting...\",1001,8,8,100,8\n"
    "END\n";

// Timer 1 makes a write that throws out of the handler, and timer 2 closes the dialog. Timer 2 can
// be handled only if the message loop outlives the exception, and the events record how far each
// pass got.
class CWriteDlg : public CDialog {
 public:
  CWriteDlg() : CDialog(500u) {}
  std::vector<std::string> events;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Timer 1 must come well before timer 2, or the dialog would close without the failing write.
    SetTimer(1, 100, nullptr);
    SetTimer(2, 400, nullptr);
    return TRUE;
  }
  afx_msg void OnTimer(UINT_PTR id) override {
    // Recorded before anything can throw, so the failing pass still leaves its entry.
    events.push_back("timer " + std::to_string(id) + (IsWindowVisible() ? " visible" : " hidden"));
    if (id == 1) {
      // Stops the timer before the write, because the exception skips the rest of the handler; a
      // timer still running would raise the same error again.
      KillTimer(1);
      CFile settings;
      // Opening succeeds, as the read-only attribute bars just writing. Seeking to 236 in a file
      // of nine bytes is allowed too, so the exception comes from Write.
      if (settings.Open(u"\\DATA\\ro.ini", CFile::modeRead | CFile::shareExclusive)) {
        settings.Seek(236, CFile::begin);
        settings.Write("name", 4);  // throws: the file is open for reading only
        // Reached only if the write does not throw; the expected events have no such entry.
        events.push_back("written");
      }
    } else if (id == 2) {
      EndDialog(IDOK);
    }
    CDialog::OnTimer(id);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CWriteDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class CLauncherLikeApp : public CWinApp {};

TEST_F(CFileTest, AFileExceptionInATimerShowsTheErrorBoxAndTheDialogStays) {
  // Drops scripts registered earlier, so that dialog 500 comes from the text registered next. This
  // must be done before DoModal looks the dialog up.
  ce::host::ForgetResourceScripts();
  ce::host::RegisterResourceScriptText("test.rc", kScript, {});
  CLauncherLikeApp app;
  // The name given here is the title expected on the error box.
  app.AfxInit(u"QZ_LAUNCHER");
  {
    CWriteDlg dlg;
    app.m_pMainWnd = &dlg;
    // IDOK comes from timer 2, so this result already shows that the exception did not end the
    // dialog.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The pass ended at the write; the loop went on to timer 2.
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"timer 1 visible", "timer 2 visible"}));
  }
  const std::vector<std::string> ui = qztest::Events(unit_.UiLog());
  // Gives an event's place in the log, or the log's size when it is absent; that is why the ASSERT
  // below compares with the size.
  auto at = [&](const std::string& event) { return std::find(ui.begin(), ui.end(), event) - ui.begin(); };
  // The log doubles each backslash, and the literal doubles them once more.
  const std::string box = "messagebox \"QZ_LAUNCHER\" \"Access to \\\\DATA\\\\ro.ini was denied.\"";
  ASSERT_LT(at(box + " icon stop shown"), static_cast<long>(ui.size())) << unit_.UiLog();
  // The box is answered right after it is shown, with no other event between.
  EXPECT_EQ(at(box + " answered 1"), at(box + " icon stop shown") + 1);
  EXPECT_LT(at("dialog 500 shown"), at(box + " icon stop shown"));
  EXPECT_GT(at("dialog 500 ended 1"), at(box + " answered 1"));
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "dialog 500 hidden"), 1);  // only when DoModal ends
  EXPECT_EQ(unit_.Read(unit_.Host("DATA/ro.ini")), "read only");
  MSG m;
  // Takes leftover messages off the queue, so they do not reach a later test.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  ce::host::ForgetResourceScripts();
}

}  // namespace
