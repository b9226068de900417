// win_unit.cpp - program runs for the Windows build's tests (win_unit.h).
#include "win_unit.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qzwin {

// Runs programs as child processes and lets tests follow them, through the process handle in Run
// or by polling a file with WaitForText. A Run owns its process from constructor to destructor,
// which terminates a program still running, so no test leaves one behind. CountOf and WithoutCr
// then work on the text that was read.
fs::path Program(const std::string& name) { return fs::path(QZ_BIN_DIR) / (name + ".exe"); }
fs::path TestProgram(const std::string& name) { return fs::path(QZ_TEST_BIN_DIR) / (name + ".exe"); }

Run::Run(const fs::path& program, const std::map<std::wstring, std::wstring>& env) {
  std::wstring block;
  for (const auto& [name, value] : env) block += name + L"=" + value + L'\0';
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e; e += wcslen(e) + 1) {
      std::wstring kv(e);
      // The search starts at index 1 because Windows keeps per-drive entries such as "=C:=C:\dir",
      // whose name itself begins with '='.
      std::wstring name = kv.substr(0, kv.find(L'=', 1));
      if (!env.count(name)) block += kv + L'\0';
    }
    ::FreeEnvironmentStringsW(own);
  }
  // A second null ends the block: A=1, null, B=2, null, null.
  block += L'\0';
  // The quotes keep a path with blanks as one argument. CreateProcessW may write to this buffer,
  // so it has to be a modifiable string.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi))
    throw std::runtime_error("cannot start " + program.string() + ": error " +
                             std::to_string(::GetLastError()));
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
}

Run::~Run() {
  // Termination is asynchronous, hence the wait of up to five seconds before the handle is closed.
  if (Running()) ::TerminateProcess(process_, 1);
  ::WaitForSingleObject(process_, 5000);
  ::CloseHandle(process_);
}

bool Run::Running() const { return ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

unsigned long Run::Id() const { return ::GetProcessId(process_); }

int Run::Wait(std::chrono::milliseconds limit) {
  // -1 stands for a timeout or a failed wait; the program keeps running.
  if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

bool WaitForText(const fs::path& path, const std::string& needle, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The file is read afresh on each round, and before the deadline is checked, so even a zero
    // limit gets one look.
    if (qztest::TempUnit::Read(path).find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Matches do not overlap: "aa" in "aaaa" counts 2. The needle must not be empty, as the search
// advances by its length.
int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

}  // namespace qzwin
