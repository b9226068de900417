// OSLib on simulated units: the platform kind from the platform text, and
// what OSLib_Init logs, returns and holds for each kind of unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platformlib/oslib.h"
#include "unit_fixture.h"

namespace {

// The tests compare the whole debug log as one string, so spaces and line ends here must match
// exactly. This text and kCombineFailed carry no line end, so the next logged line follows
// directly after the exclamation mark; the two video texts do end in one.
const std::string kInfoFailed = "OSLib: Get platform information failed!";
const std::string kCombineFailed = "OSLib: Open combine driver failed!";
const std::string kVideoOk = "OSLib: Open video handle successfully !\r\n";
const std::string kVideoFailed = "OSLib: Open video handle failure !\r\n";

// The two lines that end every detection.
std::string Detected(int kind) {
  // The space before each line end belongs to the expected text. Kind 4, for example, gives
  // "OSLib: Platform is 4 " and then the line end.
  return "OSLib: Platform is " + std::to_string(kind) +
         " \r\nOSLib: Version is OSLib_V1.9-2012-12-27 \r\n";
}

// A fresh unit with this unit.ini, and the library back at its initial state.
struct Unit {
  // The simulated unit is built in the initializer list, before the reset runs. The destructor
  // body runs before its members are destroyed, so the second reset still happens while the unit
  // exists, and no library state reaches the next case.
  explicit Unit(const std::string& ini) : unit(Options(ini)) { OSLib_ResetState(); }
  ~Unit() { OSLib_ResetState(); }
  // Static because it runs inside the initializer list, before the member it feeds exists.
  static qztest::UnitOptions Options(const std::string& ini) {
    qztest::UnitOptions o;
    o.unitIni = ini;
    return o;
  }
  // The events of run/trace.log, without time and process.
  std::vector<std::string> Events() const { return qztest::Events(unit.TraceLog()); }
  qztest::TempUnit unit;
};

// The section stays open after the trailing newline, so a case can append keys such as "utl0 =
// absent" directly, or start another section with "[sysconfig]".
std::string Platform(const std::string& text) { return "[platform]\ntext = " + text + "\n"; }

// A later stage that finds a mark replaces the earlier result. "A4-A6" gets 1 from stage 1 and
// then 4 from stage 2, while "A5A4" stays within stage 1, where the order of the searches decides
// and not the position in the text.
TEST(OSLibGetPlatform, KindFromThePlatformText) {
  struct Case {
    std::string ini;
    int kind;
  };
  const std::vector<Case> cases = {
      {Platform("QZ-PA01-R2"), 0},                      // "PA01" among other characters
      {Platform("board a4 rev"), 1},                    // lower case
      {Platform("A5"), 2},
      {Platform("qz_pa02_v3"), 4},                      // lower case, stage 2
      {Platform("A6"), 4},
      {Platform("A4-A6"), 4},                           // stage 2 overrides stage 1
      {Platform("PA01PA02"), 4},
      {Platform("Mt"), 5},
      {Platform("PA01 MT"), 5},                         // stage 3 overrides stage 1
      {Platform("a6mt"), 5},                            // ... and stage 2
      {Platform("A5 PA01"), 0},                         // stage 1 looks for PA01 first
      {Platform("A5A4"), 1},                            // ... then A4
      {Platform("PA03 B7"), 255},                       // no mark
      {Platform(""), 255},
      {Platform(std::string(30, 'x') + "A4"), 1},       // 32 bytes, mark in the last two
      {Platform(std::string(31, 'x') + "A4"), 255},     // the 4 is byte 33: not seen
      {Platform(std::string(32, 'x') + "MT"), 255},
      {"[platform]\ntext_hex = 41 00 41 34\n", 255},    // the text ends at its zero
      {"[platform]\ntext = PA01\nplatform_info = fail\n", 255},
      {"[platform]\ntext = PA01\ncbn1 = absent\n", 255},
  };
  for (const Case& c : cases) {
    Unit u(c.ini);
    // The kind must come back both as the return value and in the global that the rest of the
    // library state is checked against.
    EXPECT_EQ(OSLib_GetPlatform(), c.kind) << c.ini;
    EXPECT_EQ(gPlatformKind, c.kind) << c.ini;
    // Only a driver that cannot be opened adds the failure text. When the open works but the
    // control fails ("platform_info = fail"), the kind is also 255, yet the log holds just the two
    // usual lines.
    bool missing = c.ini.find("cbn1 = absent") != std::string::npos;
    EXPECT_EQ(u.unit.DebugLog(), (missing ? kInfoFailed : "") + Detected(c.kind)) << c.ini;
  }
}

// Failures differ in weight: a failed reservation or memory mapping makes Init return FALSE, while
// a failed system block mapping, DMA buffer or video open still returns TRUE. Even after a FALSE,
// kind 1 goes on to open the video device.
TEST(OSLibInit, LogAndResultForEachKindOfUnit) {
  struct Case {
    const char* what;
    std::string ini;
    std::string log;  // after the two detections
    ce::BOOL result;
  };
  // Cases without a [sysconfig] section show the fixture's own product type, as in the TTW1: case.
  // The kind 4 device name is given as UTF-8 bytes and must return as the same bytes in the log.
  // With the DMA buffer failing, no block lines are logged at all.
  const std::vector<Case> cases = {
      {"kind 0", Platform("PA01") + "[sysconfig]\nproduct_type = QZ-PA01\n",
       "gSysConfig->productType = QZ-PA01\r\n" + kVideoOk, ce::TRUE},
      {"kind 0, UTL0: missing", Platform("PA01") + "utl0 = absent\n", kVideoOk, ce::TRUE},
      {"kind 0, mapping fails", Platform("PA01") + "map_sysconfig = fail\n", kVideoOk, ce::TRUE},
      {"kind 0, TTW1: missing", Platform("PA01") + "ttw1 = absent\n",
       "gSysConfig->productType = QZ-A4\r\n" + kVideoFailed, ce::TRUE},
      {"kind 1", Platform("A4"), kVideoOk, ce::TRUE},
      {"kind 1, reservation fails", Platform("A4") + "reserve = fail\n",
       "OSLib: alloc memory failed\r\n" + kVideoOk, ce::FALSE},
      {"kind 1, map memory fails", Platform("A4") + "map_memory = fail\n",
       "OSLib: map memory failed\r\n" + kVideoOk, ce::FALSE},
      {"kind 1, ADV1: missing", Platform("A4") + "adv1 = absent\n", kVideoFailed, ce::TRUE},
      {"kind 2: no video device, no video line", Platform("A5") + "adv1 = absent\nttw1 = absent\n",
       "", ce::TRUE},
      {"kind 2, map memory fails", Platform("A5") + "map_memory = fail\n",
       "OSLib: map memory failed\r\n", ce::FALSE},
      {"kind 4", Platform("PA02") +
           "[sysconfig]\nproduct_type = QZ-PA02\nmap_code = EU-2012\n"
           "device_name = \xE5\xAF\xBC\xE8\x88\xAA 7\n",
       "gSysConfig->productType = QZ-PA02\r\n"
       "gSysConfig_PRIMAII->MapCode = EU-2012\r\n"
       "gSysConfig_PRIMAII->DeviceName = \xE5\xAF\xBC\xE8\x88\xAA 7\r\n" + kVideoOk,
       ce::TRUE},
      {"kind 4, DMA buffer fails", Platform("PA02") + "dma_buffer = fail\n",
       "RequestDmaBuf+ failed! Cannot get kernel DMA buffer.\r\n" + kVideoOk, ce::TRUE},
      {"kind 4, mapping fails", Platform("A6") + "map_sysconfig = fail\n", kVideoOk, ce::TRUE},
      {"kind 5: video failure although nothing was tried", Platform("MT"), kVideoFailed,
       ce::TRUE},
      {"kind 255, the control fails", Platform("PA01") + "platform_info = fail\n", kVideoFailed,
       ce::TRUE},
  };
  for (const Case& c : cases) {
    Unit u(c.ini);
    // Init detects again by itself, so this call is why the expected log starts with two
    // detections.
    int kind = OSLib_GetPlatform();
    EXPECT_EQ(OSLib_Init(), c.result) << c.what;
    EXPECT_EQ(gPlatformKind, kind) << c.what << ": both detections agree";
    EXPECT_EQ(u.unit.DebugLog(), Detected(kind) + Detected(kind) + c.log) << c.what;
  }
}

// Kept out of the table above because the failure text precedes each detection here, which that
// table's fixed prefix of two plain detections cannot express. The video attempt is still logged
// although Init returns FALSE.
TEST(OSLibInit, CombineDriverMissing) {
  Unit u(Platform("PA02") + "cbn1 = absent\n");
  EXPECT_EQ(OSLib_GetPlatform(), 255);
  EXPECT_EQ(OSLib_Init(), ce::FALSE);
  EXPECT_EQ(gPlatformKind, 255);
  EXPECT_EQ(u.unit.DebugLog(), kInfoFailed + Detected(255) + kInfoFailed + Detected(255) +
                                   kCombineFailed + kVideoFailed);
  EXPECT_EQ(gSysConfig, nullptr);
  EXPECT_EQ(gSysConfig_PRIMAII, nullptr);
}

TEST(OSLibInit, KindFourMapsTheBlockAndDeinitReleasesIt) {
  Unit u(Platform("PA02") + "[sysconfig]\nmap_code = EU\ndevice_name = Car\n");
  OSLib_GetPlatform();
  // Fatal checks here and on the next line, since the code below reads through the mapped pointer.
  ASSERT_EQ(OSLib_Init(), ce::TRUE);
  ASSERT_NE(gSysConfig_PRIMAII, nullptr);
  EXPECT_EQ(std::u16string(gSysConfig_PRIMAII->DeviceName), u"Car");
  EXPECT_EQ(gSysConfig, nullptr) << "kind 0's block is not mapped";

  // What was sent, in order: detection twice, the combine driver kept open,
  // the DMA buffer, the mapping through UTL0: (closed again), the video device.
  const std::vector<std::string> init = {
      "CreateFile CBN1: access 0xC0000000 share 3 disposition 3 -> ok",
      "DeviceIoControl CBN1: 0x00230009 -> ok",
      "CloseHandle CBN1:",
      "CreateFile CBN1: access 0xC0000000 share 3 disposition 3 -> ok",
      "DeviceIoControl CBN1: 0x00230009 -> ok",
      "CloseHandle CBN1:",
      "CreateFile CBN1: access 0xC0000000 share 3 disposition 3 -> ok",
      "KernelIoControl 0x01012110 -> ok",
      "CreateFile UTL0: access 0x00000000 share 0 disposition 3 -> ok",
      "DeviceIoControl UTL0: 0x00040020 -> ok",
      "CloseHandle UTL0:",
      "CreateFile ADV1: access 0x00000000 share 0 disposition 3 -> ok",
  };
  // Compares the full list, so an additional, missing or reordered call fails the test.
  EXPECT_EQ(u.Events(), init);

  OSLib_Deinit();
  EXPECT_EQ(gSysConfig_PRIMAII, nullptr);
  std::vector<std::string> events = u.Events();
  // Must be fatal: the checks below index up to init.size() + 2, which is 14 with the 12 events
  // above, and would read past the end of a shorter list.
  ASSERT_EQ(events.size(), init.size() + 3);
  EXPECT_EQ(events[init.size()], "CloseHandle CBN1:");
  // The address varies between runs, so only the start and the last five characters of this line
  // are compared.
  EXPECT_EQ(events[init.size() + 1].rfind("UnmapViewOfFile 0x", 0), 0u);
  EXPECT_EQ(events[init.size() + 1].substr(events[init.size() + 1].size() - 5), "-> ok");
  EXPECT_EQ(events[init.size() + 2], "CloseHandle ADV1:");

  // A second Init opens the combine driver again, since Deinit closed it.
  OSLib_Init();
  // Three opens came from the detection call and the first Init; the second Init adds one for its
  // detection and one for the handle it keeps, 3 + 2 = 5.
  EXPECT_EQ(qztest::CountOf(u.unit.TraceLog(), "CreateFile CBN1:"), 5);
}

// Without a Deinit in between, the second Init has to reuse the held handle; opening it again
// would raise the count to 4.
TEST(OSLibInit, CombineDriverHeldIsNotOpenedAgain) {
  Unit u(Platform("A4"));
  OSLib_Init();
  OSLib_Init();
  // Each Init detects (one open each); only the first keeps one open.
  EXPECT_EQ(qztest::CountOf(u.unit.TraceLog(), "CreateFile CBN1:"), 3);
}

TEST(OSLibInit, KindZeroMapsTheFixedBlock) {
  Unit u(Platform("PA01") + "[sysconfig]\nproduct_type = QZ-PA01\n");
  OSLib_Init();
  // Fatal, because the next check dereferences the pointer.
  ASSERT_NE(gSysConfig, nullptr);
  EXPECT_EQ(std::u16string(gSysConfig->productType), u"QZ-PA01");
  // Kind 0 takes its video from TTW1:, where kinds 1 and 4 use ADV1:.
  EXPECT_NE(u.unit.TraceLog().find("CreateFile TTW1: access 0x00000000 share 0 disposition 3 -> ok"),
            std::string::npos);
}

TEST(OSLibInit, KindsOneAndTwoReserveMapAndRelease) {
  for (const char* text : {"A4", "A5"}) {
    Unit u(Platform(text));
    ASSERT_EQ(OSLib_Init(), ce::TRUE) << text;
    std::vector<std::string> events = u.Events();
    std::string trace = u.unit.TraceLog();
    EXPECT_NE(trace.find("VirtualAlloc 8192 MEM_RESERVE -> 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find("KernelIoControl 0x01012140 -> ok"), std::string::npos) << trace;
    OSLib_Deinit();
    // The trace is fetched again, as the copy taken above predates the Deinit.
    EXPECT_NE(u.unit.TraceLog().find("MEM_RELEASE -> ok"), std::string::npos) << text;
  }
}

TEST(OSLibVideo, OpenAndClose) {
  Unit u(Platform("A4"));
  // Detection comes first because the kind decides which video device is opened; kind 1 leads to
  // ADV1:. Init is not involved, so the log holds one detection only.
  OSLib_GetPlatform();
  EXPECT_EQ(OSLib_OpenVideo(), ce::TRUE);
  OSLib_CloseVideo();
  OSLib_CloseVideo();  // nothing held: nothing closed
  EXPECT_EQ(qztest::CountOf(u.unit.TraceLog(), "CloseHandle ADV1:"), 1);
  EXPECT_EQ(u.unit.DebugLog(), Detected(1) + kVideoOk);
}

}  // namespace
