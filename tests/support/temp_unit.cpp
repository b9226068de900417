// temp_unit.cpp - fresh unit images for tests (temp_unit.h), for both
// builds: the C++ library does the work, but for removing an image, which
// on Windows needs the "\\?\" form of its paths.
#include "temp_unit.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/image.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace qztest {

namespace {

// A new folder of the temp folder, made here (no other process or test has
// it).
fs::path NewFolder() {
  std::random_device device;
  std::mt19937_64 random(device() ^
                         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path temp = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "qzunit-%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    if (fs::create_directory(temp / name)) return temp / name;
  }
  throw std::runtime_error("cannot make a folder in " + temp.string());
}

fs::path FromUtf8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ToUtf8(const fs::path& path) {
  const std::u8string s = path.generic_u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32

// Removes a folder and all it holds. The "\\?\" form keeps names such as
// "CON" or "dot." (std::filesystem would hand them to Windows' path parser,
// which takes CON for the console).
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW e;
  HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &e);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = e.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTree(child);
      else if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(child.c_str());  // a link to a folder: the link only
      else
        ::DeleteFileW(child.c_str());
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
  }
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(path.c_str());
}

void RemoveAll(const fs::path& folder) {
  std::vector<wchar_t> full(32768);
  DWORD n = ::GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return;
  std::wstring path(full.data(), n);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  RemoveTree(L"\\\\?\\" + path);
}

#else

void RemoveAll(const fs::path& folder) {
  std::error_code ec;
  // Read-only files and folders are removable by their owner once the
  // folders are writable again (links are left alone: their targets may be
  // anywhere).
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec))
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(folder, ec);
}

#endif

}  // namespace

std::string RegistryWithCardFolder(const std::string& folder) {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]\n"
         "\"Folder\"=\"" +
         folder + "\"\n";
}

TempUnit::TempUnit() : TempUnit(UnitOptions{}) {}

TempUnit::TempUnit(const UnitOptions& options) {
  root_ = NewFolder();
#ifndef _WIN32
  root_ = fs::canonical(root_);  // the layer's own paths have no links in them
#endif
  fs::create_directories(root_ / "fs");
  if (!options.bare) {
    for (const char* dir : {"fs/Storage Card/QZGPSINSTALL", "fs/FlashDisk", "fs/DATA", "hw", "run"})
      fs::create_directories(root_ / dir);
    if (!options.unitIni.empty()) Write(root_ / "unit.ini", options.unitIni);
    if (!options.registryReg.empty())
      Write(root_ / "registry.reg", options.registryReg);
    else if (options.cardFolderValue)
      Write(root_ / "registry.reg", RegistryWithCardFolder("Storage Card"));
  }
  if (options.setRoot) Use();
}

TempUnit::~TempUnit() { RemoveAll(root_); }

void TempUnit::Use() const { ce::host::SetUnitRoot(root_); }

fs::path TempUnit::Host(const std::string& unitRelative) const {
  return unitRelative.empty() ? fs() : fs() / FromUtf8(unitRelative);
}

void TempUnit::Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string TempUnit::Read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void TempUnit::WriteHost(const std::string& unitRelative, const std::string& bytes) const {
  Write(Host(unitRelative), bytes);
}

std::string TempUnit::ReadHost(const std::string& unitRelative) const { return Read(Host(unitRelative)); }

void TempUnit::MakeDir(const std::string& unitRelative) const { fs::create_directories(Host(unitRelative)); }

bool TempUnit::MakeReadOnly(const std::string& unitRelative) const {
  const fs::path path = Host(unitRelative);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

bool TempUnit::HostExists(const std::string& unitRelative) const {
  // Name by name, so that a file system that finds names without regard to
  // case (Windows') does not answer for another spelling.
  fs::path at = fs();
  for (const fs::path& name : FromUtf8(unitRelative).relative_path()) {
    if (name.empty()) continue;
    bool found = false;
    std::error_code ec;
    for (auto it = fs::directory_iterator(at, ec); !ec && it != fs::end(it); it.increment(ec)) {
      if (it->path().filename() == name) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    at /= name;
  }
  return true;
}

void TempUnit::SetHostWriteTime(const std::string& unitRelative, std::chrono::sys_seconds time) const {
  const fs::path path = Host(unitRelative);
  const fs::perms before = fs::status(path).permissions();
  // Windows sets no time on a read-only file: make it writable for a moment.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(time));
  fs::permissions(path, before, fs::perm_options::replace);
}

std::map<std::string, std::string> TempUnit::Snapshot() const {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs())) {
    const fs::file_status st = e.symlink_status();
    const bool writable = (st.permissions() & fs::perms::owner_write) != fs::perms::none;
    std::string what = fs::is_directory(st) ? "folder" : fs::is_symlink(st) ? "link" : "file";
    what += writable ? " rw" : " ro";
    if (fs::is_regular_file(st)) what += ": " + Read(e.path());
    out[ToUtf8(fs::relative(e.path(), fs()))] = what;
  }
  return out;
}

void TempUnit::ClearFs() const {
  RemoveAll(fs());
  fs::create_directories(fs());
}

std::vector<std::string> Events(const std::string& log) {
  std::vector<std::string> events;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t at = line.find("] ");
    events.push_back(at == std::string::npos ? line : line.substr(at + 2));
    start = end + 1;
  }
  return events;
}

}  // namespace qztest
