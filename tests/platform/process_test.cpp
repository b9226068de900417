// process_test.cpp - CreateProcessW on the POSIX backend: what the host can
// run (programs without the execute bit, scripts) and cannot (Windows
// programs), the trace of each start, and GetModuleFileNameW without a
// starter. What the calls do as Windows CE has them is
// tests/conformance/process_test.cpp.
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

// The child's part (runs before main when the marker is among the arguments;
// under the loader the program's path comes first, so search for it).
const int kChildRun = [] {
  std::vector<std::string> args = qztest::OwnArguments();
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
  // Copies this test program to `unitRelative` (under fs/), without the
  // host's execute bits.
  void InstallChild(const std::string& unitRelative) {
    qztest::fs::path to = unit_.Host(unitRelative);
    qztest::fs::create_directories(to.parent_path());
    qztest::fs::copy_file("/proc/self/exe", to, qztest::fs::copy_options::overwrite_existing);
    qztest::fs::permissions(to, qztest::fs::perms(0644));
  }
  qztest::TempUnit unit_;
};

struct StartCase {
  const char* what;         // the case
  const char* file;         // what is placed at `place` ("child": this program)
  const char* place;        // unit-relative host path, "" for nothing
  const char16_t* path;     // the path given to CreateProcessW
  ce::DWORD error;          // expected last error, 0 when it starts
  ce::DWORD exitCode;       // expected exit code when it starts
};

TEST_F(ProcessTest, StartsWhatTheHostCanRunAndRefusesTheRest) {
  const StartCase cases[] = {
      {"program without execute bit", "child", "Storage Card/QZGPSINSTALL/Plain.exe",
       u"\\storage card\\qzgpsinstall\\plain.exe", 0, 4},
      {"script without execute bit", "#!/bin/sh\nexit 5\n", "Storage Card/run.sh", u"\\Storage Card\\run.sh", 0, 5},
      {"script with an argument in its first line", "#! /bin/sh -e\nexit 6\n", "Storage Card/run6.sh",
       u"\\Storage Card\\run6.sh", 0, 6},
      {"Windows program", "MZ\x90\x00\x03", "Storage Card/win.exe", u"\\Storage Card\\win.exe",
       ce::ERROR_BAD_EXE_FORMAT, 0},
      {"script whose interpreter is missing", "#!/no/such/shell\n", "Storage Card/bad.sh", u"\\Storage Card\\bad.sh",
       ce::ERROR_BAD_EXE_FORMAT, 0},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = c.file;
    if (file == "child") {
      InstallChild(c.place);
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
  EXPECT_NE(trace.find("CreateProcessW \"\\Storage Card\\win.exe\" failed 193"), std::string::npos) << trace;
  EXPECT_NE(trace.find("CreateProcessW \"\\storage card\\qzgpsinstall\\plain.exe\" started pid "), std::string::npos);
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
