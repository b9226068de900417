// The Windows backend of the platform layer, run under Wine: where Wine (or
// Windows) and the unit's Windows CE differ, the layer behaves as CE does.
#include <gtest/gtest.h>

#include <string>

#include "ce/crt.h"
#include "ce/errors.h"
#include "ce/files.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "core/image.h"
#include "win_unit.h"

namespace {

namespace fs = std::filesystem;
using qztest::TempUnit;

std::u16string U(const std::string& s) { return ce::FromUtf8(s); }

// Windows' own ANSI code page, asked of Windows (not of the layer).
extern "C" __declspec(dllimport) unsigned int __stdcall GetACP(void);

TEST(Win32Backend, ListingsNeverShowDotEntries) {
  TempUnit image;
  TempUnit::Write(image.Host("DATA/only.txt"), "x");
  ce::WIN32_FIND_DATAW data;
  ce::HANDLE h = ce::FindFirstFileW(u"\\DATA\\*.*", &data);
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE) << ce::GetLastError();
  EXPECT_EQ(std::u16string(data.cFileName), u"only.txt");
  EXPECT_FALSE(ce::FindNextFileW(h, &data)) << "listed after only.txt: " << ce::ToUtf8(data.cFileName);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NO_MORE_FILES);
  ce::FindClose(h);

  // A folder that holds nothing lists nothing at all.
  EXPECT_EQ(ce::FindFirstFileW(u"\\FlashDisk\\*", &data), ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILE_NOT_FOUND);
}

// Wine run as root (as CI runs it) lets a read-only file be overwritten or
// replaced; the unit never does.
TEST(Win32Backend, ReadOnlyFilesStayAsTheyAre) {
  struct Case {
    const char* what;
    bool (*attempt)();
  } cases[] = {
      {"CreateFileW CREATE_ALWAYS",
       [] {
         ce::HANDLE h = ce::CreateFileW(u"\\DATA\\ro.bin", ce::GENERIC_WRITE, 0, nullptr,
                                        ce::CREATE_ALWAYS, 0, nullptr);
         if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
         return h != ce::INVALID_HANDLE_VALUE;
       }},
      {"CreateFileW GENERIC_WRITE",
       [] {
         ce::HANDLE h = ce::CreateFileW(u"\\DATA\\ro.bin", ce::GENERIC_WRITE, 0, nullptr,
                                        ce::OPEN_EXISTING, 0, nullptr);
         if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
         return h != ce::INVALID_HANDLE_VALUE;
       }},
      {"MoveFileExW REPLACE_EXISTING",
       [] {
         return ce::MoveFileExW(u"\\DATA\\new.bin", u"\\DATA\\ro.bin", ce::MOVEFILE_REPLACE_EXISTING) != 0;
       }},
      {"CopyFileW over it", [] { return ce::CopyFileW(u"\\DATA\\new.bin", u"\\DATA\\ro.bin", 0) != 0; }},
      {"DeleteFileW", [] { return ce::DeleteFileW(u"\\DATA\\ro.bin") != 0; }},
      {"_wfopen w", [] {
         FILE* f = ce::_wfopen(u"\\DATA\\ro.bin", u"wb");
         if (f) std::fclose(f);
         return f != nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempUnit image;
    TempUnit::Write(image.Host("DATA/ro.bin"), "kept");
    TempUnit::Write(image.Host("DATA/new.bin"), "new");
    ASSERT_TRUE(ce::SetFileAttributesW(u"\\DATA\\ro.bin", ce::FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(c.attempt());
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_ACCESS_DENIED);
    EXPECT_EQ(TempUnit::Read(image.Host("DATA/ro.bin")), "kept");
  }
}

TEST(Win32Backend, PathsStayInsideTheUnit) {
  TempUnit image;
  TempUnit::Write(image.root() / "registry.reg", qztest::RegistryWithCardFolder("Storage Card"));
  struct Case {
    const char16_t* path;
    ce::DWORD error;
  } cases[] = {
      {u"\\DATA\\..\\..\\registry.reg", ce::ERROR_BAD_PATHNAME},
      {u"..\\unit.ini", ce::ERROR_BAD_PATHNAME},
      {u"C:\\windows\\win.ini", ce::ERROR_BAD_PATHNAME},
      {u"\\\\?\\C:\\windows\\win.ini", ce::ERROR_INVALID_NAME},
      {u"\\DATA\\a<b", ce::ERROR_INVALID_NAME},
      {u"\\DATA\\missing\\x", ce::ERROR_PATH_NOT_FOUND},
      {u"\\DATA\\missing", ce::ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.path));
    EXPECT_EQ(ce::GetFileAttributesW(c.path), ce::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ce::GetLastError(), c.error);
  }
}

extern "C" __declspec(dllimport) unsigned char __stdcall CreateSymbolicLinkW(const wchar_t*, const wchar_t*,
                                                                            unsigned long);

// A link below fs/ may lead anywhere on the PC; the unit never follows one
// out of its file system. One that stays inside works as a folder.
TEST(Win32Backend, LinksLeadingOutOfTheUnitAreRefused) {
  TempUnit image;
  TempUnit::Write(image.root() / "outside" / "secret.txt", "x");
  const unsigned long kDirectory = 0x1, kUnprivileged = 0x2;
  CreateSymbolicLinkW((image.Host("DATA") / "out").c_str(), (image.root() / "outside").c_str(),
                      kDirectory | kUnprivileged);
  CreateSymbolicLinkW((image.Host("DATA") / "in").c_str(), image.Host("FlashDisk").c_str(),
                      kDirectory | kUnprivileged);
  std::error_code ec;
  if (!fs::is_symlink(image.Host("DATA") / "out", ec) || !fs::is_symlink(image.Host("DATA") / "in", ec))
    GTEST_SKIP() << "this system makes no symbolic links (Wine 8 says it did, and made none)";
  EXPECT_EQ(ce::GetFileAttributesW(u"\\DATA\\out\\secret.txt"), ce::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_BAD_PATHNAME);
  EXPECT_EQ(ce::CreateFileW(u"\\DATA\\out\\new.txt", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_NEW, 0,
                            nullptr),
            ce::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(fs::exists(image.root() / "outside" / "new.txt"));
  ASSERT_TRUE(ce::CreateDirectoryW(u"\\DATA\\in\\made", nullptr)) << ce::GetLastError();
  EXPECT_TRUE(fs::is_directory(image.Host("FlashDisk/made")));
  ce::WIN32_FIND_DATAW data;
  ce::HANDLE h = ce::FindFirstFileW(u"\\DATA\\*", &data);
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"in") << "the link out is not listed";
  EXPECT_FALSE(ce::FindNextFileW(h, &data));
  ce::FindClose(h);
}

// "CON", "NUL" or a trailing dot mean something to Windows' path parser; on
// the unit they are names like any other, and land under fs/.
TEST(Win32Backend, NamesWindowsReservesAreOrdinaryFiles) {
  for (const char* name : {"CON", "nul.txt", "dot."}) {
    SCOPED_TRACE(name);
    TempUnit image;
    std::u16string path = u"\\DATA\\" + U(name);
    ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, ce::INVALID_HANDLE_VALUE) << ce::GetLastError();
    ce::DWORD written = 0;
    EXPECT_TRUE(ce::WriteFile(h, "abc", 3, &written, nullptr));
    ce::CloseHandle(h);
    ce::WIN32_FIND_DATAW data;
    h = ce::FindFirstFileW(u"\\DATA\\*", &data);
    ASSERT_NE(h, ce::INVALID_HANDLE_VALUE);
    EXPECT_EQ(ce::ToUtf8(data.cFileName), name);
    ce::FindClose(h);
    EXPECT_EQ(ce::GetFileAttributesW(path.c_str()) & ce::FILE_ATTRIBUTE_DIRECTORY, 0u);
  }
}

// Windows (and Wine) run with another ANSI code page here; the unit's is
// 936, and the layer names it explicitly.
TEST(Win32Backend, AnsiIsCodePage936WhateverWindowsSays) {
  EXPECT_EQ(ce::GetACP(), 936u);
  EXPECT_NE(::GetACP(), 936u) << "this run's Windows uses 936 itself: the test proves nothing";
  const char gbk[] = "\xD5\xFD\xD4\xDA\xD7\xBC\xB1\xB8";  // 正在准备
  ce::WCHAR wide[16] = {};
  EXPECT_EQ(ce::MultiByteToWideChar(ce::CP_ACP, 0, gbk, -1, wide, 16), 5);
  EXPECT_EQ(std::u16string(wide), u"正在准备");
  // Bytes that start no character become '?' one at a time, as on the host.
  EXPECT_EQ(ce::GbkToUtf16("a\xFF" "b\x81"), u"a?b?");
  std::string back;
  EXPECT_TRUE(ce::Utf16ToGbk(u"正在", back));
  EXPECT_EQ(back, "\xD5\xFD\xD4\xDA");
  EXPECT_FALSE(ce::Utf16ToGbk(u"\U0001F600", back)) << "not in the code page";
}

TEST(Win32Backend, NamedMutexesBelongToOneImage) {
  TempUnit first;
  ce::HANDLE a = ce::CreateMutexW(nullptr, 1, u"A4_LAUNCHER_RUNNING");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_SUCCESS);
  ce::HANDLE b = ce::CreateMutexW(nullptr, 1, u"A4_LAUNCHER_RUNNING");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);
  {
    TempUnit second;  // another unit: its own names
    ce::HANDLE c = ce::CreateMutexW(nullptr, 1, u"A4_LAUNCHER_RUNNING");
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_SUCCESS);
    ce::CloseHandle(c);
  }
  ce::CloseHandle(b);
  ce::CloseHandle(a);
  ce::host::SetUnitRoot(first.root());
  ce::HANDLE again = ce::CreateMutexW(nullptr, 1, u"A4_LAUNCHER_RUNNING");
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_SUCCESS) << "freed with its last handle";
  ce::CloseHandle(again);
}

TEST(Win32Backend, StartingProgramsOfTheUnit) {
  TempUnit image;
  fs::copy_file(qzwin::TestProgram("fake_updater"), image.Host("Storage Card/QZGPSINSTALL/run.exe"));
  TempUnit::Write(image.Host("Storage Card/text.exe"), "just text");
  struct Case {
    const char16_t* path;
    ce::DWORD error;  // ERROR_SUCCESS: starts
  } cases[] = {
      {u"\\Storage Card\\QZGPSINSTALL\\run.exe", ce::ERROR_SUCCESS},
      {u"\\Storage Card\\QZGPSINSTALL\\missing.exe", ce::ERROR_FILE_NOT_FOUND},
      {u"\\Storage Card\\nothere\\run.exe", ce::ERROR_PATH_NOT_FOUND},
      {u"\\Storage Card\\QZGPSINSTALL", ce::ERROR_ACCESS_DENIED},  // Wine says 6
      {u"\\Storage Card\\text.exe", ce::ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ce::ToUtf8(c.path));
    ce::PROCESS_INFORMATION pi{};
    ce::BOOL ok = ce::CreateProcessW(c.path, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi);
    if (c.error != ce::ERROR_SUCCESS) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(ce::GetLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(ok) << ce::GetLastError();
    EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, 30000), ce::WAIT_OBJECT_0);
    ce::DWORD code = 99;
    EXPECT_TRUE(ce::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    ce::CloseHandle(pi.hThread);
    ce::CloseHandle(pi.hProcess);
    // The child knew its unit path and its image.
    EXPECT_EQ(qzwin::WithoutCr(TempUnit::Read(image.run() / "fake_updater.log")),
              "started \\Storage Card\\QZGPSINSTALL\\run.exe\n");
  }
}

// The image's registry.reg stays the registry: a value set lands in the
// file at once, and a change made to the file is seen at the next read.
TEST(Win32Backend, RegistryIsTheImagesFile) {
  TempUnit image;
  ce::HKEY key = nullptr;
  ce::DWORD disposition = 0;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, u"Software\\QZ", 0, nullptr, 0,
                                ce::KEY_ALL_ACCESS, nullptr, &key, &disposition),
            0);
  ce::DWORD v = 7;
  ASSERT_EQ(ce::RegSetValueExW(key, u"Count", 0, ce::REG_DWORD, reinterpret_cast<const ce::BYTE*>(&v), 4), 0);
  ce::RegCloseKey(key);
  std::string text = TempUnit::Read(image.root() / "registry.reg");
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\QZ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Count\"=dword:00000007"), std::string::npos) << text;

  TempUnit::Write(image.root() / "registry.reg",
                   qztest::RegistryWithCardFolder("SD Card") + "\n[HKEY_LOCAL_MACHINE\\Software\\QZ]\n\"Count\"=dword:00000009\n");
  ASSERT_EQ(ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, u"\\Software\\QZ", 0, ce::KEY_READ, &key), 0);
  ce::DWORD size = 4, type = 0;
  EXPECT_EQ(ce::RegQueryValueExW(key, u"count", nullptr, &type, reinterpret_cast<ce::BYTE*>(&v), &size), 0);
  EXPECT_EQ(v, 9u);
  ce::RegCloseKey(key);
}

}  // namespace
