// The Windows backend of the platform layer, run under Wine: where Wine (or
// Windows) and the unit's Windows CE differ, the layer behaves as CE does.
// These are the cases only Windows has (links made by Windows, names its
// path parser reserves, its own code page, the C runtime's files as root);
// the CE behaviour both builds share is tests/conformance/, which runs
// under Wine as well.
#include <gtest/gtest.h>

#include <string>

#include "ce/crt.h"
#include "ce/errors.h"
#include "ce/files.h"
#include "ce/text.h"
#include "temp_unit.h"

namespace {

namespace fs = std::filesystem;
using qztest::TempUnit;

std::u16string U(const std::string& s) { return ce::FromUtf8(s); }

// Windows' own ANSI code page, asked of Windows (not of the layer).
extern "C" __declspec(dllimport) unsigned int __stdcall GetACP(void);

// Wine run as root (as CI runs it) lets a read-only file be overwritten or
// replaced; the unit never does. The file calls' cases are the shared
// table's (tests/conformance/files_test.cpp); here the C runtime's.
TEST(Win32Backend, ReadOnlyFilesStayAsTheyAre) {
  TempUnit image;
  TempUnit::Write(image.Host("DATA/ro.bin"), "kept");
  ASSERT_TRUE(ce::SetFileAttributesW(u"\\DATA\\ro.bin", ce::FILE_ATTRIBUTE_READONLY));
  FILE* f = ce::_wfopen(u"\\DATA\\ro.bin", u"wb");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ACCESS_DENIED);
  EXPECT_EQ(TempUnit::Read(image.Host("DATA/ro.bin")), "kept");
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

}  // namespace
