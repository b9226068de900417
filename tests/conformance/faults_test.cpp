// faults_test.cpp - the fault injection setting: which call fails, with
// which error, what is traced, power loss and card removal, bad settings.
// Both builds count their calls on the unit's files, so both run this.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ce/crt.h"
#include "ce/device.h"
#include "ce/errors.h"
#include "ce/files.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "core/faults.h"
#include "core/image.h"
#include "conformance.h"

namespace {

namespace fs = std::filesystem;
using ce::host::ConfigureFaults;

using qztest::Events;

constexpr ce::DWORD kDmaBuffer = 0x01012110;  // a kernel control the default unit answers

// One call of an operation, the i-th of a run (files made for it beforehand).
struct OpCase {
  const char* op;
  std::function<void(const qztest::TempUnit&, int)> prepare;  // before the rules are armed
  std::function<bool(int)> call;                             // true when it succeeded
};

std::u16string U(const std::string& s) { return ce::FromUtf8(s); }
std::u16string Name(const char* stem, int i) { return U("\\DATA\\" + std::string(stem) + std::to_string(i)); }

ce::HANDLE OpenData(int i, ce::DWORD access, ce::DWORD disposition) {
  return ce::CreateFileW(Name("f", i).c_str(), access, 0, nullptr, disposition, 0, nullptr);
}

const std::vector<OpCase>& OpCases() {
  static const std::vector<OpCase> cases = {
      {"open", [](const qztest::TempUnit& u, int i) { u.Write(u.Host("DATA/f" + std::to_string(i)), "x"); },
       [](int i) {
         ce::HANDLE h = OpenData(i, ce::GENERIC_READ, ce::OPEN_EXISTING);
         return h != ce::INVALID_HANDLE_VALUE && ce::CloseHandle(h);
       }},
      {"read", [](const qztest::TempUnit& u, int i) { u.Write(u.Host("DATA/f" + std::to_string(i)), "abc"); },
       [](int i) {
         ce::HANDLE h = OpenData(i, ce::GENERIC_READ, ce::OPEN_EXISTING);
         char buf[3];  // all there is: one read of the host
         ce::DWORD got = 0;
         const ce::BOOL ok = ce::ReadFile(h, buf, sizeof buf, &got, nullptr);
         const ce::DWORD error = ce::GetLastError();
         ce::CloseHandle(h);
         ce::SetLastError(error);
         return ok && got == 3;
       }},
      {"write", nullptr,
       [](int i) {
         ce::HANDLE h = OpenData(i, ce::GENERIC_WRITE, ce::CREATE_ALWAYS);
         ce::DWORD put = 0;
         const ce::BOOL ok = ce::WriteFile(h, "abc", 3, &put, nullptr);
         const ce::DWORD error = ce::GetLastError();
         ce::CloseHandle(h);
         ce::SetLastError(error);
         return ok && put == 3;
       }},
      {"rename", [](const qztest::TempUnit& u, int i) { u.Write(u.Host("DATA/f" + std::to_string(i)), "x"); },
       [](int i) { return ce::MoveFileW(Name("f", i).c_str(), Name("g", i).c_str()) != 0; }},
      {"delete", [](const qztest::TempUnit& u, int i) { u.Write(u.Host("DATA/f" + std::to_string(i)), "x"); },
       [](int i) { return ce::DeleteFileW(Name("f", i).c_str()) != 0; }},
      {"mkdir", nullptr, [](int i) { return ce::CreateDirectoryW(Name("d", i).c_str(), nullptr) != 0; }},
      {"alloc", nullptr,
       [](int) {
         void* p = ce::malloc(64);
         std::free(p);
         return p != nullptr;
       }},
      {"ioctl", nullptr,
       [](int) {
         ce::DWORD reply[3] = {};
         ce::DWORD returned = 0;
         return ce::KernelIoControl(kDmaBuffer, nullptr, 0, reply, sizeof reply, &returned) && returned == 12;
       }},
  };
  return cases;
}

// Every operation, the fault at each of the first three calls, with errors
// of several kinds: exactly that call fails, with exactly that error.
TEST(Faults, TheNthCallFailsWithTheChosenError) {
  const int kCalls = 3;
  const ce::DWORD kErrors[] = {112, 5, 21, 1006};
  int e = 0;
  for (const OpCase& c : OpCases()) {
    for (int n = 1; n <= kCalls; ++n) {
      const ce::DWORD error = kErrors[e++ % std::size(kErrors)];
      SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(n) + " error " + std::to_string(error));
      qztest::TempUnit unit;
      for (int i = 1; i <= kCalls; ++i)
        if (c.prepare) c.prepare(unit, i);
      ConfigureFaults("*:" + std::string(c.op) + ":" + std::to_string(n) + ":" + std::to_string(error));
      for (int i = 1; i <= kCalls; ++i) {
        ce::SetLastError(0);
        const bool ok = c.call(i);
        if (i == n) {
          EXPECT_FALSE(ok) << "call " << i;
          EXPECT_EQ(ce::GetLastError(), error) << "call " << i;
        } else {
          EXPECT_TRUE(ok) << "call " << i << " error " << ce::GetLastError();
        }
      }
      ce::host::ClearFaults();
      const std::vector<std::string> events = Events(unit.TraceLog());
      const std::string line = "fault " + std::string(c.op) + " #" + std::to_string(n) + " error " + std::to_string(error);
      EXPECT_EQ(std::count(events.begin(), events.end(), line), 1) << unit.TraceLog();
    }
  }
}

// The errors that would come from the host anyway are the chosen ones too:
// disk full from a write, "not found" from an open.
TEST(Faults, StreamsAndCopiesReportTheChosenError) {
  qztest::TempUnit unit;
  unit.Write(unit.Host("DATA/src"), "source");
  ConfigureFaults("*:write:1:112");
  EXPECT_FALSE(ce::CopyFileW(u"\\DATA\\src", u"\\DATA\\dst", ce::FALSE));
  EXPECT_EQ(ce::GetLastError(), 112u);
  EXPECT_FALSE(fs::exists(unit.Host("DATA/dst"))) << "the half copy is removed";
  ConfigureFaults("*:open:1:3");
  EXPECT_EQ(ce::_wfopen(u"\\DATA\\src", u"rb"), nullptr);
  EXPECT_EQ(ce::GetLastError(), 3u);
  EXPECT_EQ(errno, ENOENT);
  ce::host::ClearFaults();
}

// Only the unit's own files count: the registry's file is written through
// the same calls, yet the first write of a unit file is still #1.
TEST(Faults, OnlyTheUnitsFilesCount) {
  qztest::TempUnit unit;
  ConfigureFaults("*:write:1:112,*:open:1:5");
  ce::HKEY key = nullptr;
  ce::DWORD disposition = 0;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, u"Software\\QZ", 0, nullptr, 0, ce::KEY_ALL_ACCESS, nullptr,
                                &key, &disposition),
            ce::ERROR_SUCCESS);
  const ce::DWORD value = 7;
  EXPECT_EQ(ce::RegSetValueExW(key, u"v", 0, ce::REG_DWORD, reinterpret_cast<const ce::BYTE*>(&value), 4),
            ce::ERROR_SUCCESS);
  ce::RegCloseKey(key);
  EXPECT_EQ(ce::CreateFileW(u"\\DATA\\a", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr),
            ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), 5u) << "open #1 is the unit file's";
  ce::HANDLE h = ce::CreateFileW(u"\\DATA\\a", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE);
  ce::DWORD put = 0;
  EXPECT_FALSE(ce::WriteFile(h, "x", 1, &put, nullptr));
  EXPECT_EQ(ce::GetLastError(), 112u) << "write #1 is the unit file's";
  ce::CloseHandle(h);
  ce::host::ClearFaults();
}

// A rule applies to the program it names (letter case and ".exe" aside).
TEST(Faults, RulesApplyToTheProgramTheyName) {
  struct Case {
    const char* rule;
    bool applies;
  } cases[] = {
      {"Instar_noauto.exe:mkdir:1:5", true},
      {"INSTAR_NOAUTO:mkdir:1:5", true},
      {"*:mkdir:1:5", true},
      {"QZ_LAUNCHER:mkdir:1:5", false},
      {"Instar:mkdir:1:5", false},
  };
  const std::string self = ce::host::ProgramName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    qztest::TempUnit unit;
    ce::host::SetProgramName("Instar_noauto");
    ConfigureFaults(c.rule);
    EXPECT_EQ(ce::CreateDirectoryW(u"\\DATA\\d", nullptr) == 0, c.applies);
    ce::host::ClearFaults();
  }
  ce::host::SetProgramName(self);
}

// The card is pulled at the N-th open of a file on it: that open and every
// later access to the card fail; the unit's own files are not affected.
TEST(Faults, CardOutPullsTheCardAtTheNthOpenOnIt) {
  qztest::TempUnit unit;
  unit.Write(unit.Host("Storage Card/a"), "a");
  unit.Write(unit.Host("Storage Card/b"), "b");
  unit.Write(unit.Host("DATA/c"), "c");
  ConfigureFaults("*:cardout:2");
  auto open = [](const char16_t* path) {
    ce::HANDLE h = ce::CreateFileW(path, ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
    const bool ok = h != ce::INVALID_HANDLE_VALUE;
    if (ok) ce::CloseHandle(h);
    return ok;
  };
  EXPECT_TRUE(open(u"\\Storage Card\\a"));
  EXPECT_TRUE(open(u"\\DATA\\c")) << "not on the card: not counted";
  EXPECT_FALSE(open(u"\\storage card\\b"));
  EXPECT_FALSE(open(u"\\Storage Card\\a"));
  EXPECT_EQ(ce::GetLastError(), 3u) << "the card's folder is gone";
  EXPECT_EQ(ce::GetFileAttributesW(u"\\Storage Card"), ce::INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(open(u"\\DATA\\c"));
  EXPECT_EQ(unit.Read(unit.root() / ce::host::kRemovedCardFolder / "b"), "b") << "moved, not lost";
  ce::host::ClearFaults();
  EXPECT_NE(unit.TraceLog().find("fault cardout #2 card \"Storage Card\" removed"), std::string::npos) << unit.TraceLog();
}

// ---- power loss: in a child process ----------------------------------------------------

// The child ("--qz-child power RULE"): arms RULE as the program
// "power_child", opens a unit file, writes "0123456789" twice and ends
// with 0, unless the power went first.
const int kPowerChild = conformance::RunAsChild([](const std::vector<std::string>& words) {
  if (words.size() != 2 || words[0] != "power") return 100;
  ce::host::SetProgramName("power_child");
  ConfigureFaults(words[1]);
  ce::HANDLE h = ce::CreateFileW(u"\\DATA\\out", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
  ce::DWORD put = 0;
  ce::WriteFile(h, "0123456789", 10, &put, nullptr);
  ce::WriteFile(h, "0123456789", 10, &put, nullptr);
  ce::CloseHandle(h);
  return 0;
});

TEST(Faults, PowerLossEndsTheProcessAtTheNthWrite) {
  struct Case {
    const char* fault;
    long exitCode;
    const char* file;   // what DATA/out holds afterwards
    const char* traced; // the trace line ("" none)
  } cases[] = {
      {"power_child:write:1:powerloss", 128 + 9, "", "fault write #1 powerloss"},
      {"power_child:write:2:powerloss", 128 + 9, "0123456789", "fault write #2 powerloss"},
      {"power_child:write:2:torn", 128 + 9, "012345678901234", "fault write #2 torn after 5 of 10 bytes"},
      {"other:write:1:powerloss", 0, "01234567890123456789", ""},
      {"power_child:write:3:powerloss", 0, "01234567890123456789", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    qztest::TempUnit unit;
    unit.MakeDir("DATA");
    ce::PROCESS_INFORMATION child;
    ASSERT_TRUE(conformance::StartChild(unit, "Windows/power_child.exe", std::string("power ") + c.fault, child))
        << ce::GetLastError();
    EXPECT_EQ(conformance::EndOf(child), c.exitCode);
    EXPECT_EQ(unit.ReadHost("DATA/out"), c.file);
    const std::vector<std::string> events = Events(unit.TraceLog());
    const auto faults = std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("fault "); });
    EXPECT_EQ(faults, *c.traced ? 1 : 0) << unit.TraceLog();
    if (*c.traced) {
      EXPECT_NE(std::find(events.begin(), events.end(), c.traced), events.end()) << unit.TraceLog();
    }
  }
}

// ---- bad settings -------------------------------------------------------------------------

TEST(Faults, BadSettingsAreRefusedNamingTheRule) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"write:5", "UNIT_FAULT: rule \"write:5\": expected PROGRAM:OPERATION:N[:EFFECT], e.g. Instar_noauto.exe:write:5:112"},
      {"*:write:5:112:1", "UNIT_FAULT: rule \"*:write:5:112:1\": expected PROGRAM:OPERATION:N[:EFFECT], e.g. Instar_noauto.exe:write:5:112"},
      {"*:format:1:5", "UNIT_FAULT: rule \"*:format:1:5\": unknown operation \"format\" (operations: open, read, write, rename, delete, mkdir, alloc, ioctl, cardout)"},
      {"*:write:0:112", "UNIT_FAULT: rule \"*:write:0:112\": N must be a whole number from 1 (the first call) on, not \"0\""},
      {"*:write:x:112", "UNIT_FAULT: rule \"*:write:x:112\": N must be a whole number from 1 (the first call) on, not \"x\""},
      {"*:write:1", "UNIT_FAULT: rule \"*:write:1\": no effect (a Windows error number, powerloss or torn)"},
      {"*:write:1:0", "UNIT_FAULT: rule \"*:write:1:0\": bad effect \"0\" (a Windows error number from 1 to 65535, powerloss or torn)"},
      {"*:write:1:70000", "UNIT_FAULT: rule \"*:write:1:70000\": bad effect \"70000\" (a Windows error number from 1 to 65535, powerloss or torn)"},
      {"*:read:1:torn", "UNIT_FAULT: rule \"*:read:1:torn\": torn applies to write only"},
      {":write:1:5", "UNIT_FAULT: rule \":write:1:5\": no program (a name, or * for every program)"},
      {"*:cardout:1:a\\b", "UNIT_FAULT: rule \"*:cardout:1:a\\b\": the card is one folder name under the unit's root, not \"a\\b\""},
      {"*:write:1:5,,*:read:1:5", "UNIT_FAULT: an empty rule (rules are separated by one ',')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ce::host::ParseFaults(c.text, "UNIT_FAULT");
      ADD_FAILURE() << "accepted";
    } catch (const ce::host::ImageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Good ones, for contrast: several rules, blanks, every effect.
  EXPECT_EQ(ce::host::ParseFaults(" QZ_LAUNCHER:open:2:3 , *:write:7:powerloss,*:write:1:TORN,*:cardout:4:SD Card", "x").size(), 4u);
  EXPECT_TRUE(ce::host::ParseFaults("", "x").empty());
}

}  // namespace
