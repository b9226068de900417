// Processes as Windows CE has them: CreateProcessW of unit paths with its
// errors, the wait with and without a time limit, exit codes for every
// handle, TerminateProcess, the device's program look-up, and the unit path
// a child is told it was started from.
//
// The child program is this test program, copied into the unit's file
// system: started with "--qz-child exit CODE SLEEP_MS" it writes its
// GetModuleFileNameW to \module.txt, sleeps and ends with CODE, before any
// test runs; with "--qz-child args WORD..." it writes the words it got to
// \args.txt.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "conformance.h"

using namespace ce;

namespace {

// Writes `text` to the unit file `path`.
void WriteUnitFile(const WCHAR* path, const std::string& text) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

const int kChild = conformance::RunAsChild([](const std::vector<std::string>& words) {
  if (!words.empty() && words[0] == "args") {
    // "--qz-child args WORD...": the words it got, to \args.txt, one a line.
    std::string text;
    for (size_t i = 1; i < words.size(); ++i) text += words[i] + "\n";
    WriteUnitFile(u"\\args.txt", text);
    return 0;
  }
  if (words.size() != 3 || words[0] != "exit") return 100;
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  WriteUnitFile(u"\\module.txt", ToUtf8(std::u16string_view(path, n)));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(words[2])));
  return std::stoi(words[1]);
});

class Process : public ::testing::Test {
 protected:
  qztest::TempUnit unit_;
};

TEST_F(Process, StartsProgramsOfTheUnitAndRefusesTheRestWithWindowsErrors) {
  struct Case {
    const char* what;      // the case
    const char* file;      // what is placed at `place`: "child" for the program, else these bytes
    const char* place;     // below fs/, "" for nothing
    const char16_t* path;  // the path given to CreateProcessW
    DWORD error;           // expected last error, 0 when it starts
    DWORD exitCode;        // expected exit code when it starts
  };
  const Case cases[] = {
      {"program", "child", "Storage Card/QZGPSINSTALL/Child.exe", u"\\Storage Card\\QZGPSINSTALL\\Child.exe", 0, 3},
      {"program in another letter case", "child", "Storage Card/QZGPSINSTALL/Plain.exe",
       u"\\storage card\\qzgpsinstall\\plain.exe", 0, 4},
      {"missing file", "", "", u"\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe", ERROR_FILE_NOT_FOUND, 0},
      {"missing folder", "", "", u"\\Storage Card\\NOFOLDER\\Instar_noauto.exe", ERROR_PATH_NOT_FOUND, 0},
      {"text file", "not a program\r\n", "Storage Card/text.exe", u"\\Storage Card\\text.exe", ERROR_BAD_EXE_FORMAT, 0},
      {"empty file", "", "Storage Card/empty.exe", u"\\Storage Card\\empty.exe", ERROR_BAD_EXE_FORMAT, 0},
      {"folder", "", "", u"\\Storage Card\\QZGPSINSTALL", ERROR_ACCESS_DENIED, 0},
      {"outside the unit", "", "", u"\\..\\bin\\sh", ERROR_BAD_PATHNAME, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.file;
    if (file == "child") {
      conformance::InstallOwnProgram(unit_, c.place);
    } else if (*c.place) {
      unit_.WriteHost(c.place, file);
    }
    std::u16string args = u"--qz-child exit " + FromUtf8(std::to_string(c.exitCode)) + u" 0";
    PROCESS_INFORMATION pi{};
    SetLastError(12345);
    BOOL ok = CreateProcessW(c.path, args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << "error " << GetLastError();
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, c.exitCode);
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    EXPECT_TRUE(CloseHandle(pi.hThread));
  }
}

TEST_F(Process, TheChildKnowsTheUnitPathItWasStartedFrom) {
  conformance::InstallOwnProgram(unit_, "Storage Card/QZGPSINSTALL/Instar_noauto.exe");
  std::u16string args = u"--qz-child exit 0 0";
  PROCESS_INFORMATION pi{};
  // Given in another letter case: the child reports the case the file has.
  ASSERT_TRUE(CreateProcessW(u"\\STORAGE CARD\\qzgpsinstall\\instar_noauto.exe", args.data(), nullptr, nullptr, FALSE,
                             0, nullptr, nullptr, nullptr, &pi))
      << GetLastError();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(unit_.ReadHost("module.txt"), "\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe");
}

TEST_F(Process, WaitsWithATimeLimitAndKeepsTheExitCodeForEveryHandle) {
  conformance::InstallOwnProgram(unit_, "Storage Card/slow.exe");
  std::u16string args = u"--qz-child exit 0 600000";  // ends only when terminated
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"\\Storage Card\\slow.exe", args.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             nullptr, &pi))
      << GetLastError();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  EXPECT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  // The thread handle's wait and the exit code come from the one end.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));  // already ended
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_FAILED);  // closed
}

// The command line given with a program's name holds its arguments only:
// the child gets them split at blanks, quotes keeping blanks.
TEST_F(Process, TheCommandLineBecomesTheArguments) {
  conformance::InstallOwnProgram(unit_, "Storage Card/args.exe");
  std::u16string line = u"--qz-child args one \"two three\"  four";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"\\Storage Card\\args.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             nullptr, &pi))
      << GetLastError();
  EXPECT_EQ(conformance::EndOf(pi), 0);
  EXPECT_EQ(unit_.ReadHost("args.txt"), "one\ntwo three\nfour\n");
}

TEST_F(Process, AProgramNameOnTheCommandLineAndTheExeExtensionAreFound) {
  conformance::InstallOwnProgram(unit_, "Windows/helper.exe");
  std::u16string line = u"helper --qz-child exit 12 0";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
      << GetLastError();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 12u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(unit_.ReadHost("module.txt"), "\\Windows\\helper.exe");
}

}  // namespace
