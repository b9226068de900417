// The simulated hardware: device names, CBN1:, UTL0:, the kernel controls,
// address-space reservations and the screen metrics, each as unit.ini says.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ce/device.h"
#include "ce/errors.h"
#include "sim/devices.h"
#include "unit_fixture.h"

using namespace ce;

namespace {

// Puts the simulated hardware through the calls a program makes: opening a device by name,
// DeviceIoControl, KernelIoControl, reserving memory and asking for metrics. A test first makes a
// TempUnit, mostly with a unit.ini text from WithIni, and the calls after it follow that profile.
// A second TempUnit in the same test takes over from the first, which is how one test covers both
// the working and the failing case. Outcomes are read from the return value, the last error and
// the trace log, and for memory also from the page protection the host reports.
constexpr DWORD kPlatformInfo = 0x00230009;
constexpr DWORD kMapSysConfig = 0x00040028;
// The two map codes are not interchangeable: this one goes with address 0x4F000000, kMapSysConfig
// with 0xC2400000.
constexpr DWORD kMapSysConfigPrimaII = 0x00040020;
// This code and kMapMemory go to KernelIoControl, which takes no device handle; the codes above go
// to an opened device.
constexpr DWORD kRequestDmaBuf = 0x01012110;
constexpr DWORD kMapMemory = 0x01012140;

// The text is the whole profile, and settings it leaves out keep their defaults, such as a screen
// of 800 by 480.
qztest::UnitOptions WithIni(const std::string& ini) {
  qztest::UnitOptions o;
  o.unitIni = ini;
  return o;
}

// These arguments show in the trace as access 0x00000000, share 0 and disposition 3, which
// OpenFollowsTheProfile looks for.
HANDLE Open(const char16_t* name) { return sim::OpenDevice(name, 0, 0, OPEN_EXISTING); }

// The host protection of the page holding `address` ("rw-p", "---p", ...),
// from /proc/self/maps; "" when it is not mapped.
std::string PermsOf(const void* address) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream s(line);
    std::uintptr_t from, to;
    char dash;
    std::string perms;
    // A line starts like "10000000-10002000 ---p". std::hex stays in force for both addresses, and
    // the dash is read as a character of its own.
    s >> std::hex >> from >> dash >> to >> perms;
    // The end address is the first byte after the mapping, so it does not belong to it.
    if (at >= from && at < to) return perms;
  }
  return "";
}

// UTF-16 text at a byte offset of a view.
std::u16string FieldAt(DWORD view, size_t offset) {
  // The offset is added before the cast, so it counts bytes and not characters. The string is read
  // up to its zero, so the view must hold one after the field.
  auto* p = reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(view) + offset);
  return std::u16string(p);
}

TEST(SimDevices, DeviceNames) {
  struct Case {
    const char16_t* name;
    bool device;
  };
  // A device name is three letters, one digit and a colon with nothing before or after, in upper
  // or lower case. The refused names each break one part of this: no colon, two digits, two
  // letters, a leading backslash, a digit among the letters.
  const std::vector<Case> cases = {
      {u"CBN1:", true},  {u"dsk9:", true},  {u"Utl0:", true},   {u"CBN1", false},
      {u"CBN12:", false}, {u"CB1:", false},  {u"\\CBN1:", false}, {u"CBN1:x", false},
      {u"C4N1:", false},  {u"CBNA:", false}, {u"", false},       {nullptr, false},
  };
  // The message narrows the name for printing; null is tested first because length cannot take it.
  for (const Case& c : cases)
    EXPECT_EQ(sim::IsDeviceName(c.name), c.device)
        << (c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                   : "null");
}

TEST(SimDevices, OpenFollowsTheProfile) {
  qztest::TempUnit unit(WithIni("[platform]\ncbn1 = absent\nadv1 = absent\n"));
  struct Case {
    const char16_t* name;
    bool opens;
  };
  // COM1: and ADV2: have the form of a device name but fail like the devices marked absent, so a
  // valid form alone does not open anything.
  const std::vector<Case> cases = {
      {u"CBN1:", false}, {u"ADV1:", false}, {u"UTL0:", true},  {u"utl0:", true},
      {u"TTW1:", true},  {u"COM1:", false}, {u"ADV2:", false},
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the case before cannot pass for this one's.
    SetLastError(0);
    HANDLE h = Open(c.name);
    if (c.opens) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(CloseHandle(h));
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    }
  }
  std::string trace = unit.TraceLog();
  // 55 is ERROR_DEV_NOT_EXIST in decimal.
  EXPECT_NE(trace.find("CreateFile CBN1: access 0x00000000 share 0 disposition 3 -> error 55"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("CloseHandle UTL0:"), std::string::npos) << trace;
}

TEST(SimDevices, CombineDriverAnswersThirtyTwoBytes) {
  struct Case {
    std::string ini;
    std::string reply;  // the 32 bytes
  };
  const std::string x32(32, 'x');
  // The reply is 32 bytes whatever the length of the text: a short one is filled up with zeros,
  // one of exactly 32 has no closing zero, and of 34 characters the final MT is cut off. text_hex
  // can put a zero in the middle, so that expected string is built with an explicit length.
  const std::vector<Case> cases = {
      {"", "A4" + std::string(30, '\0')},
      {"[platform]\ntext = PA01\n", "PA01" + std::string(28, '\0')},
      {"[platform]\ntext = " + x32 + "\n", x32},
      {"[platform]\ntext = " + x32 + "MT\n", x32},
      {"[platform]\ntext_hex = 41 00 4D 54\n", std::string("A\0MT", 4) + std::string(28, '\0')},
      {"[platform]\ntext =\n", std::string(32, '\0')},
  };
  for (const Case& c : cases) {
    // A unit for each case, so the trace searched below holds only this case's calls.
    qztest::TempUnit unit(WithIni(c.ini));
    HANDLE h = sim::OpenDevice(u"CBN1:", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char reply[40];
    // Filled with a marker so that a write past the 32nd byte would show in the last eight.
    std::memset(reply, '#', sizeof reply);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, kPlatformInfo, nullptr, 0, reply, sizeof reply, &returned,
                                nullptr));
    EXPECT_EQ(returned, 32u);
    // Built with a length, since a reply with zeros in it would otherwise be compared only up to
    // the first.
    EXPECT_EQ(std::string(reply, 32), c.reply) << c.ini;
    EXPECT_EQ(std::string(reply + 32, 8), std::string(8, '#')) << "nothing beyond 32 bytes";
    // No count asked for: still answered.
    EXPECT_TRUE(DeviceIoControl(h, kPlatformInfo, nullptr, 0, reply, 32, nullptr, nullptr));
    CloseHandle(h);
    EXPECT_NE(unit.TraceLog().find("DeviceIoControl CBN1: 0x00230009 -> ok"), std::string::npos);
  }
}

TEST(SimDevices, CombineDriverFailures) {
  qztest::TempUnit unit;
  HANDLE h = Open(u"CBN1:");
  char reply[32];
  // Not zero beforehand, so the 0 expected below must have been written by the failing call.
  DWORD returned = 7;
  // One byte less than the reply needs; it is refused as a whole, not cut short.
  EXPECT_FALSE(DeviceIoControl(h, kPlatformInfo, nullptr, 0, reply, 31, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(DeviceIoControl(h, 0x00230004, nullptr, 0, reply, 32, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(h);
  EXPECT_FALSE(DeviceIoControl(h, kPlatformInfo, nullptr, 0, reply, 32, nullptr, nullptr))
      << "a closed handle";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Takes over from the first unit. The device still opens under this profile, and only the
  // control fails.
  qztest::TempUnit failing(WithIni("[platform]\nplatform_info = fail\n"));
  h = Open(u"CBN1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeviceIoControl(h, kPlatformInfo, nullptr, 0, reply, 32, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  CloseHandle(h);
  EXPECT_NE(failing.TraceLog().find("DeviceIoControl CBN1: 0x00230009 -> error 31"),
            std::string::npos);
}

// Maps a configuration block through UTL0:; 0 when the control fails.
DWORD MapBlock(DWORD code, DWORD address, DWORD size = 0x00100000) {
  HANDLE h = Open(u"UTL0:");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  // The size comes first and the address second; the refusal tests vary these two.
  DWORD request[4] = {size, address, 1, 1};
  DWORD view = 0;
  BOOL ok = DeviceIoControl(h, code, request, sizeof request, &view, sizeof view, nullptr, nullptr);
  // Saved before CloseHandle, which may change it, and put back afterwards so that callers can
  // check why the control failed.
  DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  // The view stays usable after the device handle is closed. The caller releases it with
  // UnmapViewOfFile.
  return ok ? view : 0;
}

TEST(SimDevices, UtilityDriverMapsTheConfigurationBlocks) {
  // The profile is UTF-8 and the block UTF-16: the three bytes E5 AF BC arrive as the single
  // character U+5BFC.
  qztest::TempUnit unit(WithIni(
      "[sysconfig]\nproduct_type = QZ-\xE5\xAF\xBC\nmap_code = EU-2012\ndevice_name = Car 7\n"));
  DWORD kind0 = MapBlock(kMapSysConfig, 0xC2400000);
  ASSERT_NE(kind0, 0u);
  // The product type is at byte 16 in this block but at byte 0 in the other.
  EXPECT_EQ(FieldAt(kind0, 16), u"QZ-\u5BFC");
  EXPECT_EQ(FieldAt(kind0, 0), u"") << "nothing before productType";
  // Readable only, so a write through the view would fault.
  EXPECT_EQ(PermsOf(reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind0))), "r--p");

  DWORD prima = MapBlock(kMapSysConfigPrimaII, 0x4F000000);
  ASSERT_NE(prima, 0u);
  // Both views are mapped at the same time, so they need different addresses.
  EXPECT_NE(prima, kind0);
  EXPECT_EQ(FieldAt(prima, 0), u"QZ-\u5BFC");
  EXPECT_EQ(FieldAt(prima, 192), u"EU-2012");
  EXPECT_EQ(FieldAt(prima, 1448), u"Car 7");

  EXPECT_TRUE(UnmapViewOfFile(reinterpret_cast<void*>(static_cast<std::uintptr_t>(prima))));
  EXPECT_EQ(PermsOf(reinterpret_cast<void*>(static_cast<std::uintptr_t>(prima))), "");
  EXPECT_FALSE(UnmapViewOfFile(reinterpret_cast<void*>(static_cast<std::uintptr_t>(prima))))
      << "released once only";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Releasing the other view has left this one mapped.
  EXPECT_TRUE(UnmapViewOfFile(reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind0))));
}

TEST(SimDevices, UtilityDriverFieldsStayInTheirRoom) {
  // The longest texts the profile takes end in a zero inside their room.
  const std::string type(63, 'T'), code(127, 'C'), name(63, 'N');
  qztest::TempUnit unit(WithIni("[sysconfig]\nproduct_type = " + type + "\nmap_code = " + code +
                                "\ndevice_name = " + name + "\n"));
  DWORD prima = MapBlock(kMapSysConfigPrimaII, 0x4F000000);
  ASSERT_NE(prima, 0u);
  EXPECT_EQ(FieldAt(prima, 0), std::u16string(63, u'T'));
  EXPECT_EQ(FieldAt(prima, 192), std::u16string(127, u'C'));
  EXPECT_EQ(FieldAt(prima, 1448), std::u16string(63, u'N'));
  UnmapViewOfFile(reinterpret_cast<void*>(static_cast<std::uintptr_t>(prima)));
}

TEST(SimDevices, UtilityDriverRefusals) {
  qztest::TempUnit unit;
  EXPECT_EQ(MapBlock(kMapSysConfig, 0x4F000000), 0u) << "the kind-0 block is at 0xC2400000";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MapBlock(kMapSysConfigPrimaII, 0xC2400000), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The address is right here, so it is the size of 0 that is refused.
  EXPECT_EQ(MapBlock(kMapSysConfig, 0xC2400000, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  qztest::TempUnit failing(WithIni("[platform]\nmap_sysconfig = fail\n"));
  // Code, address and size are all valid, so the error comes from the profile and differs from the
  // one for a bad request.
  EXPECT_EQ(MapBlock(kMapSysConfig, 0xC2400000), 0u);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST(SimDevices, DmaBufferRequest) {
  qztest::TempUnit unit;
  DWORD reply[3] = {};
  DWORD returned = 0;
  EXPECT_TRUE(KernelIoControl(kRequestDmaBuf, nullptr, 0, reply, sizeof reply, &returned));
  EXPECT_EQ(returned, 12u);
  // The same address that kMapSysConfigPrimaII accepts for its block.
  EXPECT_EQ(reply[1], 0x4F000000u);
  // Room for two of the three values is not enough.
  EXPECT_FALSE(KernelIoControl(kRequestDmaBuf, nullptr, 0, reply, 8, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(KernelIoControl(0x01012144, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  qztest::TempUnit failing(WithIni("[platform]\ndma_buffer = fail\n"));
  EXPECT_FALSE(KernelIoControl(kRequestDmaBuf, nullptr, 0, reply, sizeof reply, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // Error 8 is ERROR_NOT_ENOUGH_MEMORY.
  EXPECT_NE(failing.TraceLog().find("KernelIoControl 0x01012110 -> error 8"), std::string::npos);
}

TEST(SimDevices, ReserveAndMapMemory) {
  qztest::TempUnit unit;
  auto* area = static_cast<unsigned char*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(area, nullptr);
  auto start = reinterpret_cast<std::uintptr_t>(area);
  // The requests below carry the address in a DWORD, which would lose the upper half of a higher
  // one.
  EXPECT_LT(start + 0x2000, std::uintptr_t{1} << 32) << "unit addresses are 32-bit";
  // Reserved but not accessible: the first and the last byte are both checked, so the whole range
  // is covered.
  EXPECT_EQ(PermsOf(area), "---p");
  EXPECT_EQ(PermsOf(area + 0x1FFF), "---p");

  // Starts at the first byte after the reserved range.
  DWORD elsewhere[4] = {static_cast<DWORD>(start) + 0x2000, 0x00C00020, 0x2000, 1};
  EXPECT_FALSE(KernelIoControl(kMapMemory, elsewhere, sizeof elsewhere, nullptr, 0, nullptr))
      << "only a reserved range takes the area";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  DWORD request[4] = {static_cast<DWORD>(start), 0x00C00020, 0x2000, 1};
  EXPECT_TRUE(KernelIoControl(kMapMemory, request, sizeof request, nullptr, 0, nullptr));
  // These writes would fault if the pages still had the protection checked above.
  area[0xC00] = 0x5A;  // usable now, to its last byte
  area[0x1FFF] = 0xA5;
  EXPECT_EQ(area[0xC00] + area[0x1FFF], 0x5A + 0xA5);

  // The refused release must leave the area as it was, because the correct one after it still has
  // to succeed.
  EXPECT_FALSE(VirtualFree(area, 0x2000, MEM_RELEASE)) << "MEM_RELEASE takes size 0";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(VirtualFree(area, 0, MEM_RELEASE));
  EXPECT_EQ(PermsOf(area), "");
  EXPECT_FALSE(VirtualFree(area, 0, MEM_RELEASE));
  // The very request that succeeded before; with the reservation gone, its address is no longer
  // accepted.
  EXPECT_FALSE(KernelIoControl(kMapMemory, request, sizeof request, nullptr, 0, nullptr))
      << "released";
}

TEST(SimDevices, ReserveAndMapMemoryFailPerProfile) {
  qztest::TempUnit noReserve(WithIni("[platform]\nreserve = fail\n"));
  SetLastError(0);
  EXPECT_EQ(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  // Replaces the profile above, so reserving works again and only the mapping fails.
  qztest::TempUnit noMap(WithIni("[platform]\nmap_memory = fail\n"));
  void* area = VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(area, nullptr);
  DWORD request[4] = {static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(area)), 0x00C00020,
                      0x2000, 1};
  EXPECT_FALSE(KernelIoControl(kMapMemory, request, sizeof request, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // The failed mapping leaves the reservation as it was: still without access, and still there to
  // be released.
  EXPECT_EQ(PermsOf(area), "---p");
  EXPECT_TRUE(VirtualFree(area, 0, MEM_RELEASE));
}

TEST(SimDevices, ScreenMetrics) {
  qztest::TempUnit unit(WithIni("[screen]\nwidth = 1024\nheight = 600\n"));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  // A metric the simulation does not provide gives 0.
  EXPECT_EQ(GetSystemMetrics(42), 0);
  // Without a screen section the size falls back to 800 by 480, and the first unit's 1024 by 600
  // no longer counts.
  qztest::TempUnit defaults;
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
}

}  // namespace
