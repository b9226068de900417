// The programs' resources as windres compiled them into the .exe: dialog
// template 102 in Chinese (PRC), icon group 128 with its nine images, and
// the version block that Windows' version functions read.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "win_unit.h"

#include <windows.h>

namespace {

// The resource types, named in their UTF-16 form.
const LPCWSTR kIcon = MAKEINTRESOURCEW(3);        // RT_ICON
const LPCWSTR kDialog = MAKEINTRESOURCEW(5);      // RT_DIALOG
const LPCWSTR kIconGroup = MAKEINTRESOURCEW(14);  // RT_GROUP_ICON

struct Program {
  const char* name;
  WORD version[4];           // FILEVERSION and PRODUCTVERSION
  const wchar_t* versionText;  // "1.7.0.0"
};

const Program kPrograms[] = {
    {"QZ_LAUNCHER", {1, 0, 0, 1}, L"1.0.0.1"},
    {"Instar", {1, 7, 0, 0}, L"1.7.0.0"},
};

// A program's file opened for its resources only.
class ResourceFile {
 public:
  explicit ResourceFile(const std::string& program)
      : module_(::LoadLibraryExW(qzwin::Program(program).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceFile() {
    if (module_) ::FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }
  // The bytes of a resource, or an empty string.
  std::string Bytes(LPCWSTR type, WORD id) const {
    HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    HGLOBAL loaded = found ? ::LoadResource(module_, found) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) return "";
    return std::string(static_cast<const char*>(data), ::SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

template <typename T>
T At(const std::string& bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST(Win32Resources, DialogTemplateIsChinesePrc) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ResourceFile file(p.name);
    ASSERT_NE(file.get(), nullptr);
    EXPECT_NE(::FindResourceExW(file.get(), kDialog, MAKEINTRESOURCEW(102),
                                MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)),
              nullptr);
    EXPECT_EQ(::FindResourceW(file.get(), MAKEINTRESOURCEW(103), kDialog), nullptr);
  }
}

TEST(Win32Resources, IconGroupHasNineImages) {
  std::set<std::pair<int, int>> nine;  // (size, bits per pixel)
  for (int size : {48, 32, 16})
    for (int bits : {4, 8, 24}) nine.insert({size, bits});
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ResourceFile file(p.name);
    ASSERT_NE(file.get(), nullptr);
    // GRPICONDIR: reserved, type 1, count; then 14-byte entries: width,
    // height, colours, reserved, planes, bits, size, RT_ICON id.
    const std::string group = file.Bytes(kIconGroup, 128);
    ASSERT_GE(group.size(), 6u);
    EXPECT_EQ(At<WORD>(group, 2), 1);
    ASSERT_EQ(At<WORD>(group, 4), 9);
    ASSERT_EQ(group.size(), 6u + 9 * 14);
    std::set<std::pair<int, int>> found;
    for (size_t i = 0; i < 9; ++i) {
      const size_t e = 6 + 14 * i;
      const int width = At<BYTE>(group, e), height = At<BYTE>(group, e + 1);
      const int bits = At<WORD>(group, e + 6);
      EXPECT_EQ(width, height);
      EXPECT_EQ(At<BYTE>(group, e + 2), bits == 4 ? 16 : 0) << "colour count";
      found.insert({width, bits});
      // The image itself: a bitmap header of its size (twice the height:
      // the colour bits and the mask) and depth, as long as the group says.
      const std::string image = file.Bytes(kIcon, At<WORD>(group, e + 12));
      EXPECT_EQ(image.size(), At<DWORD>(group, e + 8));
      EXPECT_EQ(At<DWORD>(image, 0), 40u);
      EXPECT_EQ(At<LONG>(image, 4), width);
      EXPECT_EQ(At<LONG>(image, 8), 2 * height);
      EXPECT_EQ(At<WORD>(image, 14), bits);
    }
    EXPECT_EQ(found, nine);
  }
}

// version.dll is not among the test programs' libraries: its three calls
// are looked up.
struct VersionCalls {
  HMODULE dll = ::LoadLibraryW(L"version.dll");
  decltype(&::GetFileVersionInfoSizeW) size =
      reinterpret_cast<decltype(size)>(reinterpret_cast<void*>(::GetProcAddress(dll, "GetFileVersionInfoSizeW")));
  decltype(&::GetFileVersionInfoW) info =
      reinterpret_cast<decltype(info)>(reinterpret_cast<void*>(::GetProcAddress(dll, "GetFileVersionInfoW")));
  decltype(&::VerQueryValueW) query =
      reinterpret_cast<decltype(query)>(reinterpret_cast<void*>(::GetProcAddress(dll, "VerQueryValueW")));
};

TEST(Win32Resources, VersionBlockReadsAsWritten) {
  VersionCalls v;
  ASSERT_TRUE(v.size && v.info && v.query);
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::wstring path = qzwin::Program(p.name).wstring();
    DWORD ignored = 0;
    DWORD size = v.size(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(v.info(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(v.query(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = MAKELONG(p.version[1], p.version[0]), ls = MAKELONG(p.version[3], p.version[2]);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);

    WORD* translation = nullptr;
    ASSERT_TRUE(v.query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 936);

    const std::wstring exe = qzwin::Program(p.name).filename().wstring();
    const std::wstring name(exe.begin(), exe.end() - 4);
    struct Value {
      const wchar_t* key;
      std::wstring expected;
    };
    const Value values[] = {
        {L"FileDescription", name}, {L"ProductName", name},          {L"InternalName", exe},
        {L"OriginalFilename", exe}, {L"FileVersion", p.versionText}, {L"ProductVersion", p.versionText},
    };
    for (const Value& value : values) {
      SCOPED_TRACE(value.key);
      wchar_t* text = nullptr;
      const std::wstring key = std::wstring(L"\\StringFileInfo\\080403a8\\") + value.key;
      ASSERT_TRUE(v.query(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &length));
      EXPECT_EQ(std::wstring(text), value.expected);
    }
  }
}

}  // namespace
