// win_unit.cpp - the Windows side of win_unit.h.
#include "win_unit.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/image.h"

namespace qzwin {

std::string CardRegistry(const std::string& folder) {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n"
         "\"Folder\"=\"" + folder + "\"\n";
}

TempImage::TempImage(const std::string& unitIni) {
  static int serial = 0;
  root_ = fs::temp_directory_path() /
          ("qzwin-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++serial));
  fs::remove_all(root_);
  for (const char* dir : {"fs/Storage Card/QZGPSINSTALL", "fs/FlashDisk", "fs/DATA", "hw", "run"})
    fs::create_directories(root_ / dir);
  if (!unitIni.empty()) Write(root_ / "unit.ini", unitIni);
  Write(root_ / "registry.reg", CardRegistry("Storage Card"));
  ce::host::SetUnitRoot(root_);
}

namespace {

// Removes a folder and all it holds, read-only entries too. The "\\?\"
// form keeps names such as "CON" or "dot." files (std::filesystem would
// hand them to Windows' path parser, which takes CON for the console).
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW e;
  HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &e);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = e.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        ::DeleteFileW(child.c_str());
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

TempImage::~TempImage() {
  wchar_t full[32768];
  DWORD n = ::GetFullPathNameW(root_.c_str(), 32768, full, nullptr);
  if (n == 0 || n >= 32768) return;
  std::wstring path(full, n);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  RemoveTree(L"\\\\?\\" + path);
}

void TempImage::Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string TempImage::Read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  if (f) s << f.rdbuf();
  return s.str();
}

fs::path Program(const std::string& name) { return fs::path(QZ_BIN_DIR) / (name + ".exe"); }
fs::path TestProgram(const std::string& name) { return fs::path(QZ_TEST_BIN_DIR) / (name + ".exe"); }

Run::Run(const fs::path& program, const std::map<std::wstring, std::wstring>& env) {
  std::wstring block;
  for (const auto& [name, value] : env) block += name + L"=" + value + L'\0';
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e; e += wcslen(e) + 1) {
      std::wstring kv(e);
      std::wstring name = kv.substr(0, kv.find(L'=', 1));
      if (!env.count(name)) block += kv + L'\0';
    }
    ::FreeEnvironmentStringsW(own);
  }
  block += L'\0';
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
  if (Running()) ::TerminateProcess(process_, 1);
  ::WaitForSingleObject(process_, 5000);
  ::CloseHandle(process_);
}

bool Run::Running() const { return ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

unsigned long Run::Id() const { return ::GetProcessId(process_); }

int Run::Wait(std::chrono::milliseconds limit) {
  if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

bool WaitForText(const fs::path& path, const std::string& needle, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (TempImage::Read(path).find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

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
