// conformance.h - what the conformance tables share: a handle that closes
// itself, and this test program started again as a program of the unit
// (a child that does one thing and ends, for the cases that need a second
// process).
//
// The tables are written against ce:: alone, so that one source checks the
// host build and the Windows build (under Wine) for the same behaviour.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "ce/files.h"
#include "ce/process.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "own_program.h"
#include "temp_unit.h"

namespace conformance {

// A handle closed at the end of its scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(ce::HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(ce::HANDLE h) {
    Close();
    h_ = h;
    return *this;
  }

  ce::HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != ce::INVALID_HANDLE_VALUE; }
  void Close() {
    if (*this) ce::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  ce::HANDLE h_ = nullptr;
};

// The unit path as UTF-8, for messages.
inline std::string Shown(const ce::WCHAR* path) { return path ? ce::ToUtf8(path) : "(null)"; }

// The child's side: when this program was started with "--qz-child WORD...",
// runs `child` with the words after "--qz-child" and ends the process with
// what it returns, before any test runs. Use it to initialize a constant
// at namespace scope.
// A copy started through CreateProcessW (UNIT_MODULE is set) that finds no
// "--qz-child" among its arguments ends at once with 101 rather than run
// the tests, which would start children of their own.
template <class Child>
int RunAsChild(Child child) {
  const std::vector<std::string> args = qztest::OwnArguments();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--qz-child") continue;
    const int code = child(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()));
    ce::ExitProcess(static_cast<ce::UINT>(code));
  }
  if (std::getenv("UNIT_MODULE")) ce::ExitProcess(101);
  return 0;
}

// Puts a copy of this program at `unitRelative` below fs/, once.
inline void InstallOwnProgram(const qztest::TempUnit& unit, const std::string& unitRelative) {
  const qztest::fs::path file = unit.Host(unitRelative);
  if (qztest::fs::exists(file)) return;
  qztest::fs::create_directories(file.parent_path());
  qztest::fs::copy_file(qztest::OwnProgramFile(), file);
}

// The parent's side: starts a copy of this program at `unitRelative` below
// fs/ (put there first) with CreateProcessW, as "--qz-child" followed by
// `words`. The process and thread handles go to `info`.
inline bool StartChild(const qztest::TempUnit& unit, const std::string& unitRelative, const std::string& words,
                       ce::PROCESS_INFORMATION& info) {
  InstallOwnProgram(unit, unitRelative);
  std::u16string path = u"\\" + ce::FromUtf8(unitRelative);
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  std::u16string line = u"--qz-child " + ce::FromUtf8(words);
  info = {};
  return ce::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, ce::FALSE, 0, nullptr, nullptr, nullptr,
                            &info) != ce::FALSE;
}

// Waits for a child's end (at most `ms`); its exit code, or -1.
inline long EndOf(ce::PROCESS_INFORMATION& info, ce::DWORD ms = 60000) {
  long code = -1;
  if (ce::WaitForSingleObject(info.hProcess, ms) == ce::WAIT_OBJECT_0) {
    ce::DWORD exitCode = 0;
    if (ce::GetExitCodeProcess(info.hProcess, &exitCode)) code = static_cast<long>(exitCode);
  } else {
    ce::TerminateProcess(info.hProcess, 99);
  }
  ce::CloseHandle(info.hThread);
  ce::CloseHandle(info.hProcess);
  info = {};
  return code;
}

}  // namespace conformance
