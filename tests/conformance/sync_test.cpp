// Named mutexes as Windows CE has them: one name, one mutex across the
// processes of a unit; an existing name reported; the name freed with its
// last handle, however the process that held it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "conformance.h"

using namespace ce;

namespace {

TEST(NamedMutex, SecondCreationReportsAlreadyExists) {
  qztest::TempUnit unit;
  HANDLE a = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  HANDLE b = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  ASSERT_NE(b, nullptr) << "an existing name still gives a valid handle";
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  HANDLE other = CreateMutexW(NULL, TRUE, TEXT("F_GPSMAIN_INSTALL_APP"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "names are separate";

  EXPECT_TRUE(CloseHandle(b));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(other));
  HANDLE again = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the name is freed with its last handle";
  CloseHandle(again);
  EXPECT_FALSE(CloseHandle(again));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Each unit image has names of its own: two units side by side (two tests
// at once) never see each other's mutexes.
TEST(NamedMutex, NamesBelongToOneUnit) {
  qztest::TempUnit first;
  HANDLE a = CreateMutexW(nullptr, TRUE, u"A4_LAUNCHER_RUNNING");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  {
    qztest::TempUnit second;  // another unit: its own names
    HANDLE c = CreateMutexW(nullptr, TRUE, u"A4_LAUNCHER_RUNNING");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(c);
  }
  first.Use();
  HANDLE b = CreateMutexW(nullptr, TRUE, u"A4_LAUNCHER_RUNNING");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(b);
  CloseHandle(a);
}

// The other process of NameIsFreedWhenTheOwnerIsKilled ("--qz-child
// mutex"): takes the name, says in \ready.txt whether it was new ("y") and
// waits to be ended.
const int kChild = conformance::RunAsChild([](const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "mutex") return 100;
  CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  const char answer = GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
  HANDLE h = CreateFileW(u"\\ready.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, &answer, 1, &written, nullptr);
  CloseHandle(h);
  MoveFileW(u"\\ready.tmp", u"\\ready.txt");  // whole when it appears
  std::this_thread::sleep_for(std::chrono::minutes(10));
  return 0;
});

TEST(NamedMutex, NameIsFreedWhenTheOwnerIsKilled) {
  qztest::TempUnit unit;
  PROCESS_INFORMATION child;
  ASSERT_TRUE(conformance::StartChild(unit, "Windows/holder.exe", "mutex", child)) << GetLastError();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!unit.HostExists("ready.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(unit.ReadHost("ready.txt"), "y");

  HANDLE h = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);

  EXPECT_TRUE(TerminateProcess(child.hProcess, 9));
  EXPECT_EQ(conformance::EndOf(child), 9);
  h = CreateMutexW(NULL, TRUE, TEXT("A4_LAUNCHER_RUNNING"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
}

}  // namespace
