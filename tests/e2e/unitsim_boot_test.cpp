// Whole boots through unitsim (init, card, boot --json): the real shell,
// launcher and updater on an image, one per platform kind and one per way
// a boot can go wrong, each checked in the report the boot prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "bmp_fixture.h"
#include "package_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;

const std::string kDone = "Update complete,Please restart";

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool AnyContains(const std::vector<std::string>& list, const std::string& piece) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.find(piece) != std::string::npos; });
}

// A package that installs two files, fstd.dll among them.
std::string SamplePackage() {
  ManifestWriter m("2");
  m.Group().Install("d:\\ROOT\\FlashDisk\\APP\\navi.ini", "[nav]\r\nv=2\r\n")
      .Install("d:\\ROOT\\FlashDisk\\FBoot\\fstd.dll", "new fstd driver bytes");
  return m.Package();
}

// ---- one boot per platform kind ------------------------------------------------------------

TEST(UnitsimBoot, EachPlatformKindInstallsAndStoresItsLogo) {
  struct Case {
    const char* platform;   // the profile's platform text
    int kind;               // the kind the platform library makes of it
    const char* logoFile;   // hw/ file the logo lands in ("" = none)
  };
  const std::vector<Case> cases = {
      {"QZ-PA01", 0, "hw/logo.bin"},       {"A4", 1, "hw/raw_logo.bin"},
      {"A5", 2, ""},                       {"PA02", 4, "hw/securestore_logo.bin"},
      {"MT", 5, "hw/dsk9.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    SimUnit unit({"--platform", c.platform});
    const fs::path qq = unit.Put("QQ", SamplePackage());
    const fs::path bmp = unit.Put("logo.bmp", Bmp24(800, 480, {200, 40, 10}));
    // With the settings file the name is written into (without it the unit
    // drops the name, and the boot says so).
    unit.Card({"--package", qq.string(), "--logo", bmp.string(), "--btname", "Car", "--settings",
               unit.Put("settings.ini", std::string(300, ' ')).string()});
    int code = -1;
    Json r = unit.Boot(code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(r["boot"]["finished"].get<bool>());
    const auto boxes = BoxTexts(r);
    EXPECT_TRUE(Has(boxes, kDone));
    EXPECT_FALSE(Has(boxes, "UPDATE LOGO FAILED."));
    const auto added = Changed(r, "added");
    EXPECT_TRUE(Has(added, "\\FlashDisk\\APP\\navi.ini"));
    EXPECT_TRUE(Has(added, "\\FlashDisk\\FBoot\\fstd.dll"));
    EXPECT_TRUE(Has(added, "\\FlashDisk\\FBoot\\Startup.ini"));
    EXPECT_EQ(r["logo"]["kind"], c.kind);
    if (*c.logoFile) {
      EXPECT_EQ(r["logo"]["status"], "drawn");
      EXPECT_EQ(r["logo"]["file"], c.logoFile);
      EXPECT_TRUE(r["logo"]["changed"].get<bool>());
      EXPECT_TRUE(fs::exists(r["logo"]["png"].get<std::string>()));
    } else {
      EXPECT_EQ(r["logo"]["status"], "none");
    }
    const auto ends = Ends(r);
    EXPECT_EQ(ends.at("QZ_LAUNCHER"), "killed");  // resident until power-off
    EXPECT_EQ(ends.at("unitshell"), "killed");
    EXPECT_EQ(ends.at("Instar_noauto"), "exit 0");
  }
}

// ---- boots that go another way -------------------------------------------------------------------

TEST(UnitsimBoot, NoCardFinishesWithoutAnUpdater) {
  SimUnit unit({"--no-card"});
  int code = -1;
  Json r = unit.Boot(code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(r["boot"]["finished"].get<bool>());
  EXPECT_TRUE(r["message_boxes"].empty());
  const auto folders = Changed(r, "folders_added");
  EXPECT_TRUE(Has(folders, "\\DATA\\F_INI"));
  EXPECT_TRUE(Has(folders, "\\DATA\\BAK"));
  EXPECT_TRUE(r["fs"]["added"].empty());
  const auto ends = Ends(r);
  EXPECT_EQ(ends.count("Instar_noauto"), 0u);  // never started
  EXPECT_EQ(ends.at("QZ_LAUNCHER"), "killed");
}

TEST(UnitsimBoot, WrongChecksumIsReportedAndTheBootStillFinishes) {
  SimUnit unit;
  fs::create_directories(unit.fs() / "FlashDisk/FBoot");  // where Startup.ini goes
  ManifestWriter m("2");
  m.Group().Install("d:\\ROOT\\FlashDisk\\APP\\bad.dll", "payload bytes", std::string("1234"))
      .Install("d:\\ROOT\\FlashDisk\\APP\\good.dll", "good bytes");
  unit.Card({"--package", unit.Put("QQ", m.Package()).string()});
  int code = -1;
  Json r = unit.Boot(code);
  EXPECT_EQ(code, 1) << r["boot"].dump();  // the unit failed: a file with the wrong sum
  EXPECT_TRUE(r["boot"]["finished"].get<bool>());
  const auto boxes = BoxTexts(r);
  EXPECT_TRUE(AnyContains(boxes, "\\flashdisk\\app\\bad.dll ---CHECKSUM ERROR:54096::")) << r["message_boxes"].dump();
  EXPECT_TRUE(Has(boxes, kDone));
  EXPECT_TRUE(Has(Changed(r, "added"), "\\FlashDisk\\APP\\good.dll"));
  // The payloads are checked while the unit boots; what the check found
  // is in the report all the same.
  ASSERT_EQ(r["entries_not_carried_out"].size(), 1u) << r["entries_not_carried_out"].dump(1);
  const std::string missed = r["entries_not_carried_out"][0].get<std::string>();
  EXPECT_NE(missed.find("bad.dll"), std::string::npos) << missed;
  EXPECT_NE(missed.find("checksum mismatch"), std::string::npos) << missed;
}

// A large package is hashed for the snapshot while the unit boots, in the
// same reading as its payloads are summed: the snapshot kept after the boot
// holds the hash a snapshot of the card takes, and the boot reports the
// package unchanged. A large file of the unit that the package replaces is
// reported replaced.
TEST(UnitsimBoot, LargeFilesHashedDuringTheBootAreThoseOfBeforeIt) {
  SimUnit unit;
  unit.PutUnit("DATA/MAPDATA/map.dat", std::string(6 << 20, 'o'));
  ManifestWriter m("2");
  m.Group().Install("d:\\ROOT\\DATA\\MAPDATA\\map.dat", std::string(6 << 20, 'n'))
      .Install("d:\\ROOT\\FlashDisk\\APP\\navi.ini", "[nav]\r\n");
  unit.Card({"--package", unit.Put("QQ", m.Package()).string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // written well before the boot
  int code = -1;
  Json r = unit.Boot(code);
  EXPECT_EQ(code, 0) << r["boot"].dump();
  EXPECT_TRUE(Has(Changed(r, "replaced"), "\\DATA\\MAPDATA\\map.dat")) << r["fs"].dump(1);
  EXPECT_FALSE(Has(Changed(r, "replaced"), "\\Storage Card\\QZGPSINSTALL\\QQ")) << r["fs"].dump(1);

  auto hashes = [&] {
    std::map<std::string, std::string> out;
    Json j = Json::parse(SimUnit::Get(unit.image() / "run/snapshot.json"), nullptr, false);
    for (const Json& e : j["fs"])
      if (e.contains("hash")) out[e["path"].get<std::string>()] = e["hash"].get<std::string>();
    return out;
  };
  const auto kept = hashes();
  ASSERT_TRUE(kept.count("\\Storage Card\\QZGPSINSTALL\\QQ")) << "the package's hash is kept";
  ASSERT_EQ(SimUnit::Unitsim({"snapshot", unit.image().string()}).exitCode, 0);
  EXPECT_EQ(kept.at("\\Storage Card\\QZGPSINSTALL\\QQ"), hashes().at("\\Storage Card\\QZGPSINSTALL\\QQ"));
}

TEST(UnitsimBoot, ShellWindowThatStaysGivesTheUpdatersError) {
  SimUnit unit({"--set", "shell.close_request=ignore"});
  unit.Card({"--package", unit.Put("QQ", SamplePackage()).string()});
  int code = -1;
  Json r = unit.Boot(code);
  EXPECT_EQ(code, 1);  // finished, but with the updater's error
  EXPECT_TRUE(r["boot"]["finished"].get<bool>());
  const auto boxes = BoxTexts(r);
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes.front(), "Error: The Lanucher Window can't exit !");
  EXPECT_EQ(boxes.back(), kDone);
  EXPECT_TRUE(Has(Changed(r, "added"), "\\FlashDisk\\APP\\navi.ini"));
}

TEST(UnitsimBoot, SecondBootOfTheSameCardInstallsAgain) {
  SimUnit unit;
  unit.PutUnit("FlashDisk/FBoot/fstd.dll", "the unit's first fstd");
  unit.Card({"--package", unit.Put("QQ", SamplePackage()).string()});
  int code = -1;
  Json first = unit.Boot(code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(Has(Changed(first, "added"), "\\FlashDisk\\FBoot\\fstd.123"));

  Json second = unit.Boot(code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(second["boot"]["finished"].get<bool>());
  EXPECT_TRUE(Has(BoxTexts(second), kDone));
  EXPECT_FALSE(AnyContains(BoxTexts(second), "CHECKSUM ERROR"));
  // The installed fstd.dll went aside in place of the first one.
  const Json& replaced = second["fs"]["replaced"];
  auto it = std::find_if(replaced.begin(), replaced.end(),
                         [](const Json& c) { return c["path"] == "\\FlashDisk\\FBoot\\fstd.123"; });
  ASSERT_NE(it, replaced.end()) << second["fs"].dump();
  EXPECT_EQ((*it)["old_size"], std::string("the unit's first fstd").size());
  EXPECT_EQ((*it)["new_size"], std::string("new fstd driver bytes").size());
  EXPECT_EQ(SimUnit::Get(unit.fs() / "FlashDisk/FBoot/fstd.dll"), "new fstd driver bytes");
}

TEST(UnitsimBoot, HangIsReportedAfterTheTimeout) {
  SimUnit unit;
  // A folder where Startup.ini goes: the updater cannot create it and
  // stays with its dialog, so the launcher waits for ever.
  fs::create_directories(unit.fs() / "FlashDisk/FBoot/Startup.ini");
  unit.Card({"--package", unit.Put("QQ", SamplePackage()).string()});
  int code = -1;
  Json r = unit.Boot(code, {"--timeout", "3"});
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(r["boot"]["finished"].get<bool>());
  const std::string reason = r["boot"]["reason"];
  EXPECT_NE(reason.find("the updater"), std::string::npos) << reason;
  EXPECT_NE(reason.find("Instar V1.7_2013-08-08 OnlyRead"), std::string::npos) << reason;
  EXPECT_FALSE(Has(BoxTexts(r), kDone));
  const auto ends = Ends(r);
  EXPECT_EQ(ends.at("Instar_noauto"), "killed");
  EXPECT_EQ(ends.at("QZ_LAUNCHER"), "killed");
  ASSERT_FALSE(r["notes"].empty());
  EXPECT_EQ(r["notes"][0].get<std::string>().rfind("boot did not finish: ", 0), 0u);
}

TEST(UnitsimBoot, RefusesWhatIsNotAnImage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  SimUnit unit;
  const std::vector<Case> cases = {
      {{"boot", "/nonexistent/unit"}, 2, "not a unit image"},
      {{"boot", unit.image().string(), "--time-scale", "0"}, 2, "--time-scale"},
      {{"boot", unit.image().string(), "--timeout", "-1"}, 2, "--timeout"},
      // --gui boots the Windows build: refused, before Wine starts, when it
      // is not there or the card holds the host build's updater.
      {{"boot", unit.image().string(), "--screenshot", "x.png"}, 2, "--gui"},
      {{"boot", unit.image().string(), "--gui", "--win-bin", "/nonexistent/bin"}, 2,
       "/nonexistent/bin/QZ_LAUNCHER.exe does not exist"},
  };
  for (const Case& c : cases) {
    RunResult r = SimUnit::Unitsim(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(UnitsimBoot, GuiRefusesTheHostBuildsUpdaterOnTheCard) {
  SimUnit unit;
  unit.Card({"--package", unit.Put("QQ", SamplePackage()).string()});  // the host build's Instar
  const fs::path winBin = unit.Put("winbin/QZ_LAUNCHER.exe", "MZ").parent_path();
  RunResult r = SimUnit::Unitsim({"boot", unit.image().string(), "--gui", "--win-bin", winBin.string()});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("is not a Windows program"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--updater " + (winBin / "Instar.exe").string()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(unit.image() / "run" / "wine.log"));  // Wine was not started
}

}  // namespace
