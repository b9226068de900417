// process_test.cpp - CreateProcessW of unit paths, the wait, exit codes and
// GetModuleFileNameW in the child.
//
// The child program is this test program itself, copied into the unit's
// file system: started with "--qz-child CODE SLEEP_MS" it writes its
// GetModuleFileNameW to \module.txt, sleeps and ends with ExitProcess(CODE)
// before any test runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ce/files.h"
#include "ce/process.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "unit_fixture.h"

namespace {

std::vector<std::string> OwnArguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(f, arg, '\0')) args.push_back(arg);
  return args;
}

// The child's part (runs before main when the marker is among the arguments;
// under the loader the program's path comes first, so search for it).
const int kChildRun = [] {
  std::vector<std::string> args = OwnArguments();
  for (size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] != "--qz-child") continue;
    ce::WCHAR path[ce::MAX_PATH];
    ce::DWORD n = ce::GetModuleFileNameW(nullptr, path, ce::MAX_PATH);
    std::string utf8 = ce::ToUtf8(std::u16string_view(path, n));
    ce::HANDLE h = ce::CreateFileW(u"\\module.txt", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
    ce::DWORD written;
    ce::WriteFile(h, utf8.data(), static_cast<ce::DWORD>(utf8.size()), &written, nullptr);
    ce::CloseHandle(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[i + 2])));
    ce::ExitProcess(static_cast<ce::UINT>(std::stoi(args[i + 1])));
  }
  return 0;
}();

class ProcessTest : public ::testing::Test {
 protected:
  // Copies this test program to `unitRelative` (under fs/), with or without
  // the host's execute bits.
  void InstallChild(const std::string& unitRelative, bool executable) {
    qztest::fs::path to = unit_.Host(unitRelative);
    qztest::fs::create_directories(to.parent_path());
    qztest::fs::copy_file("/proc/self/exe", to, qztest::fs::copy_options::overwrite_existing);
    qztest::fs::permissions(to, executable ? qztest::fs::perms(0755) : qztest::fs::perms(0644));
  }
  qztest::TempUnit unit_;
};

struct StartCase {
  const char* what;         // the case
  const char* file;         // what is placed at `place` (see Setup)
  const char* place;        // unit-relative host path, "" for nothing
  const char16_t* path;     // the path given to CreateProcessW
  ce::DWORD error;          // expected last error, 0 when it starts
  ce::DWORD exitCode;       // expected exit code when it starts
};

TEST_F(ProcessTest, StartsWhatTheHostCanRunAndRefusesTheRestWithWindowsErrors) {
  const StartCase cases[] = {
      {"program", "child+x", "Storage Card/QZGPSINSTALL/Child.exe", u"\\Storage Card\\QZGPSINSTALL\\Child.exe", 0, 3},
      {"program without execute bit", "child", "Storage Card/QZGPSINSTALL/Plain.exe",
       u"\\storage card\\qzgpsinstall\\plain.exe", 0, 4},
      {"script without execute bit", "#!/bin/sh\nexit 5\n", "Storage Card/run.sh", u"\\Storage Card\\run.sh", 0, 5},
      {"script with an argument in its first line", "#! /bin/sh -e\nexit 6\n", "Storage Card/run6.sh",
       u"\\Storage Card\\run6.sh", 0, 6},
      {"missing file", "", "", u"\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe", ce::ERROR_FILE_NOT_FOUND, 0},
      {"missing folder", "", "", u"\\Storage Card\\NOFOLDER\\Instar_noauto.exe", ce::ERROR_PATH_NOT_FOUND, 0},
      {"text file", "not a program\r\n", "Storage Card/text.exe", u"\\Storage Card\\text.exe", ce::ERROR_BAD_EXE_FORMAT, 0},
      {"Windows program", "MZ\x90\x00\x03", "Storage Card/win.exe", u"\\Storage Card\\win.exe", ce::ERROR_BAD_EXE_FORMAT, 0},
      {"empty file", "", "Storage Card/empty.exe", u"\\Storage Card\\empty.exe", ce::ERROR_BAD_EXE_FORMAT, 0},
      {"script whose interpreter is missing", "#!/no/such/shell\n", "Storage Card/bad.sh", u"\\Storage Card\\bad.sh",
       ce::ERROR_BAD_EXE_FORMAT, 0},
      {"folder", "", "", u"\\Storage Card\\QZGPSINSTALL", ce::ERROR_ACCESS_DENIED, 0},
      {"outside the unit", "", "", u"\\..\\bin\\sh", ce::ERROR_BAD_PATHNAME, 0},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = c.file;
    if (file == "child+x" || file == "child") {
      InstallChild(c.place, file == "child+x");
    } else if (*c.place) {
      unit_.Write(unit_.Host(c.place), file);
    }
    std::u16string args = u"--qz-child " + ce::FromUtf8(std::to_string(c.exitCode)) + u" 0";
    ce::PROCESS_INFORMATION pi{};
    ce::SetLastError(12345);
    ce::BOOL ok = ce::CreateProcessW(c.path, args.data(), nullptr, nullptr, ce::FALSE, 0, nullptr, nullptr, nullptr, &pi);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(ce::GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << "error " << ce::GetLastError();
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, ce::INFINITE), ce::WAIT_OBJECT_0);
    ce::DWORD code = 0;
    EXPECT_TRUE(ce::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, c.exitCode);
    EXPECT_TRUE(ce::CloseHandle(pi.hProcess));
    EXPECT_TRUE(ce::CloseHandle(pi.hThread));
  }
  std::string trace = unit_.TraceLog();
  EXPECT_NE(trace.find("CreateProcessW \"\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe\" failed 2"), std::string::npos);
  EXPECT_NE(trace.find("CreateProcessW \"\\storage card\\qzgpsinstall\\plain.exe\" started pid "), std::string::npos);
}

TEST_F(ProcessTest, TheChildKnowsTheUnitPathItWasStartedFrom) {
  InstallChild("Storage Card/QZGPSINSTALL/Instar_noauto.exe", false);
  std::u16string args = u"--qz-child 0 0";
  ce::PROCESS_INFORMATION pi{};
  // Given in another letter case: the child reports the case the file has.
  ASSERT_TRUE(ce::CreateProcessW(u"\\STORAGE CARD\\qzgpsinstall\\instar_noauto.exe", args.data(), nullptr, nullptr,
                                 ce::FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, ce::INFINITE), ce::WAIT_OBJECT_0);
  ce::CloseHandle(pi.hProcess);
  ce::CloseHandle(pi.hThread);
  EXPECT_EQ(unit_.Read(unit_.Host("module.txt")), "\\Storage Card\\QZGPSINSTALL\\Instar_noauto.exe");
}

TEST_F(ProcessTest, WaitsWithATimeLimitAndKeepsTheExitCodeForEveryHandle) {
  InstallChild("Storage Card/slow.exe", true);
  std::u16string args = u"--qz-child 0 600000";  // ends only when terminated
  ce::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(ce::CreateProcessW(u"\\Storage Card\\slow.exe", args.data(), nullptr, nullptr, ce::FALSE, 0, nullptr,
                                 nullptr, nullptr, &pi));
  EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, 20), ce::WAIT_TIMEOUT);
  EXPECT_EQ(ce::WaitForSingleObject(pi.hThread, 0), ce::WAIT_TIMEOUT);
  ce::DWORD code = 0;
  EXPECT_TRUE(ce::GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, ce::STILL_ACTIVE);

  EXPECT_TRUE(ce::TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, ce::INFINITE), ce::WAIT_OBJECT_0);
  // The thread handle's wait and the exit code come from the one reaping.
  EXPECT_EQ(ce::WaitForSingleObject(pi.hThread, 0), ce::WAIT_OBJECT_0);
  EXPECT_TRUE(ce::GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_TRUE(ce::GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(ce::TerminateProcess(pi.hProcess, 1));  // already ended
  ce::CloseHandle(pi.hProcess);
  ce::CloseHandle(pi.hThread);
  EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, 0), ce::WAIT_FAILED);  // closed
}

TEST_F(ProcessTest, AProgramNameOnTheCommandLineAndTheExeExtensionAreFound) {
  InstallChild("Windows/helper.exe", true);
  std::u16string line = u"helper --qz-child 12 0";
  ce::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(ce::CreateProcessW(nullptr, line.data(), nullptr, nullptr, ce::FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, ce::INFINITE), ce::WAIT_OBJECT_0);
  ce::DWORD code = 0;
  ce::GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 12u);
  ce::CloseHandle(pi.hProcess);
  ce::CloseHandle(pi.hThread);
  EXPECT_EQ(unit_.Read(unit_.Host("module.txt")), "\\Windows\\helper.exe");
}

TEST_F(ProcessTest, GetModuleFileNameWithoutAStarterNamesTheProgramInWindows) {
  ::unsetenv("UNIT_MODULE");
  ce::WCHAR path[ce::MAX_PATH];
  ce::DWORD n = ce::GetModuleFileNameW(nullptr, path, ce::MAX_PATH);
  std::u16string got(path, n);
  EXPECT_EQ(got.substr(0, 9), u"\\Windows\\");
  EXPECT_EQ(got.substr(got.size() - 4), u".exe");

  ::setenv("UNIT_MODULE", "\\Storage Card\\X\\Instar_noauto.exe", 1);
  ce::WCHAR small[8];
  EXPECT_EQ(ce::GetModuleFileNameW(nullptr, small, 8), 8u);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"\\Storag");
  n = ce::GetModuleFileNameW(nullptr, path, ce::MAX_PATH);
  EXPECT_EQ(std::u16string(path, n), u"\\Storage Card\\X\\Instar_noauto.exe");
  ::unsetenv("UNIT_MODULE");
}

}  // namespace
