// unitsim plan against what the boot then did: every entry the plan lists
// is found, with its sizes, among the changes the report shows; the logo
// lands where the plan said and the Bluetooth name field holds the bytes
// the plan showed. On the demo's sample package, on a package that
// deletes and replaces files, and on name files of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "bmp_fixture.h"
#include "package_fixture.h"
#include "settings_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;

std::string Folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The change of `kind` in the report for `path` (letter case aside), or null.
const Json* Find(const Json& report, const char* kind, const std::string& path) {
  for (const Json& c : report["fs"][kind])
    if (Folded(c["path"]) == Folded(path)) return &c;
  return nullptr;
}

size_t DeletedUnder(const Json& report, const std::string& folder) {
  const std::string prefix = Folded(folder) + "\\";
  return std::count_if(report["fs"]["deleted"].begin(), report["fs"]["deleted"].end(),
                       [&](const Json& c) { return Folded(c["path"]).rfind(prefix, 0) == 0; });
}

// Bytes 236..267 of the card's settings file, as the plan shows them.
std::string NameFieldHex(const SimUnit& unit) {
  const std::string settings = SimUnit::Get(unit.fs() / "Storage Card/QZGPSINSTALL/systemsettings_bak.ini");
  std::string hex;
  char h[4];
  for (size_t i = 236; i < 268 && i < settings.size(); ++i) {
    std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(settings[i]));
    hex += (hex.empty() ? "" : " ") + std::string(h);
  }
  return hex;
}

// Each planned entry against the report of the boot.
void ExpectPlanDone(const Json& plan, const Json& report) {
  const Json& entries = plan["package"]["entries"];
  ASSERT_FALSE(entries.empty()) << plan.dump(1);
  for (const Json& e : entries) {
    const std::string action = e["action"], path = e["path"], effect = e["effect"];
    SCOPED_TRACE(std::to_string(e["number"].get<int>()) + ". " + action + " " + path + ": " + effect);
    if (action == "write new") {
      const Json* c = Find(report, "added", path);
      ASSERT_NE(c, nullptr) << report["fs"].dump();
      EXPECT_EQ((*c)["size"], e["size"]);
    } else if (action == "replace") {
      const Json* c = Find(report, "replaced", path);
      ASSERT_NE(c, nullptr) << report["fs"].dump();
      EXPECT_EQ((*c)["old_size"], e["replaced_size"]);
      EXPECT_EQ((*c)["new_size"], e["size"]);
    } else if (action == "delete file") {
      const Json* c = Find(report, "deleted", path);
      if (e["files_deleted"] == 1) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((*c)["size"], e["bytes_freed"]);
      } else {
        EXPECT_EQ(c, nullptr);
      }
    } else if (action == "delete folder") {
      EXPECT_EQ(DeletedUnder(report, path), e["files_deleted"].get<size_t>());
      EXPECT_EQ(Find(report, "folders_removed", path) != nullptr, effect != "not there: nothing happens");
    } else if (action == "make folder") {
      EXPECT_EQ(Find(report, "folders_added", path) != nullptr, effect.rfind("made", 0) == 0);
    } else {  // passed over, never installed
      EXPECT_EQ(Find(report, "added", path), nullptr);
    }
    for (const Json& folder : e["folders_made"]) EXPECT_NE(Find(report, "folders_added", folder), nullptr) << folder;
  }
}

TEST(UnitsimPlan, DemoPackageIsDoneAsPlanned) {
  SimUnit unit;
  fs::copy(fs::path(QZ_SOURCE_DIR) / "tools/demo/unit", unit.fs(), fs::copy_options::recursive);
  const fs::path qq = unit.image().parent_path() / "QQ";
  RunResult built = RunProgram(Program("qzpkg"), {}, std::chrono::seconds(20),
                               {"build", (fs::path(QZ_SOURCE_DIR) / "tools/demo/tree").string(), "-o", qq.string(),
                                "--delete", "\\FlashDisk\\APP\\old.log", "--delete-dir", "\\FlashDisk\\OLDMAPS",
                                "--mkdir", "\\FlashDisk\\Logs"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const fs::path bmp = unit.Put("logo.bmp", Bmp24(800, 480, {10, 90, 200}));
  unit.Card({"--package", qq.string(), "--logo", bmp.string(), "--btname", "Demo Car", "--settings",
             unit.Put("settings.ini", std::string(300, ' ')).string()});

  const Json plan = unit.Plan();
  int code = -1;
  const Json report = unit.Boot(code);
  ASSERT_EQ(code, 0) << report["boot"].dump();
  ExpectPlanDone(plan, report);

  EXPECT_FALSE(plan["logo"]["refused"].get<bool>());
  EXPECT_EQ(plan["logo"]["stored_in"], report["logo"]["file"]);
  EXPECT_TRUE(report["logo"]["changed"].get<bool>());
  // The name field of the card's settings file holds the planned bytes.
  EXPECT_EQ(plan["bluetooth_name"]["bytes"], NameFieldHex(unit));
  EXPECT_EQ(plan["bluetooth_name"]["encoding"], "UNICODE");
}

// The plan reads BTName.txt by the launcher's own rule: for every kind of
// name file the bytes it foresees at 236..267 are those the boot writes.
TEST(UnitsimPlan, NameFieldIsWhatTheBootWrites) {
  struct Case {
    const char* what;
    std::string file;      // BTName.txt
    const char* encoding;  // as the launcher logs it
  } cases[] = {
      {"UTF-16 with BOM, longer than the field", "\xFF\xFE" + Utf16(u"ABCDEFGHIJKLMNOPQRST"), "UNICODE"},
      {"UTF-16 without BOM", Utf16(u"MyCar"), "ANSI"},
      {"GBK text", "\xC4\xE3\xBA\xC3 Car", "ANSI"},
      {"beyond the 260 bytes read", std::string(300, 'N'), "ANSI"},
      {"empty", "", "ANSI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimUnit unit;
    unit.Card({"--no-updater", "--btname-file", unit.Put("BTName.txt", c.file).string(), "--settings",
               unit.Put("settings.ini", Settings(300)).string()});
    const Json plan = unit.Plan();
    EXPECT_EQ(plan["bluetooth_name"]["encoding"], c.encoding);
    int code = -1;
    unit.Boot(code);
    EXPECT_EQ(plan["bluetooth_name"]["bytes"], NameFieldHex(unit));
  }
}

TEST(UnitsimPlan, DeletionsAndReplacementsAreDoneAsPlanned) {
  SimUnit unit;
  unit.PutUnit("FlashDisk/FBoot/fstd.dll", "old driver");
  unit.PutUnit("FlashDisk/FBoot/fstd.123", "older driver!");
  unit.PutUnit("FlashDisk/APP/main.exe", "old main program");
  unit.PutUnit("FlashDisk/APP/gone.txt", "to be deleted");
  unit.PutUnit("FlashDisk/Maps/EU/de.map", "germany");
  unit.PutUnit("FlashDisk/Maps/EU/fr.map", "france!");
  unit.PutUnit("FlashDisk/Maps/index.dat", "idx");
  ManifestWriter m("9");
  m.Group()
      .DeleteFile("d:\\ROOT\\FlashDisk\\APP\\gone.txt")
      .DeleteFile("d:\\ROOT\\FlashDisk\\APP\\never-there.txt")
      .DeleteFolder("d:\\ROOT\\FlashDisk\\Maps")
      .MakeFolder("d:\\ROOT\\FlashDisk\\APP")        // already there
      .MakeFolder("d:\\ROOT\\FlashDisk\\Logs\\NEW")   // with the folder above it
      .Install("d:\\ROOT\\FlashDisk\\APP\\Main.exe", "new main program, longer")
      .Install("d:\\ROOT\\FlashDisk\\FBoot\\FSTD.DLL", "new driver")
      .Install("d:\\ROOT\\FlashDisk\\Windows\\simsun_bak.ttc", "font")
      .Raw("CLASS=\"NOTE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\note.txt\" FILE_FLAG=\"1\" DELETE=\"0\"")
      .Install("d:\\ROOT\\DATA\\new\\x.bin", "x");
  unit.Card({"--package", unit.Put("QQ", m.Package()).string()});

  const Json plan = unit.Plan();
  const Json& entries = plan["package"]["entries"];
  ASSERT_EQ(entries.size(), 10u) << plan.dump(1);
  // What the plan says of the entries that depend on the unit's state.
  struct Expect {
    size_t index;
    const char* action;
    const char* effectStart;
  };
  const std::vector<Expect> expected = {
      {0, "delete file", "deleted (13 bytes)"},
      {1, "delete file", "not there"},
      {2, "delete folder", "folder deleted with 3 files"},
      {3, "make folder", "already there"},
      {4, "make folder", "made"},
      {5, "replace", "replaces the file of 16 bytes"},
      {6, "replace", "replaces the file of 10 bytes with 10 bytes; the old one is moved to fstd.123 (replacing one of 13"},
      {7, "never installed", "never installed"},
      {8, "passed over", "passed over"},
      {9, "write new", "new file, 1 byte"},
  };
  for (const Expect& x : expected) {
    SCOPED_TRACE(x.index);
    EXPECT_EQ(entries[x.index]["action"], x.action);
    EXPECT_EQ(entries[x.index]["effect"].get<std::string>().rfind(x.effectStart, 0), 0u) << entries[x.index]["effect"];
  }
  EXPECT_EQ(plan["package"]["steps"], 9);

  int code = -1;
  const Json report = unit.Boot(code);
  ASSERT_EQ(code, 0) << report["boot"].dump();
  ExpectPlanDone(plan, report);
  const Json* aside = Find(report, "replaced", "\\FlashDisk\\FBoot\\fstd.123");
  ASSERT_NE(aside, nullptr);
  EXPECT_EQ((*aside)["new_size"], 10);  // the old driver
}

TEST(UnitsimPlan, RefusedLogoAndHangAreForeseen) {
  SimUnit unit({"--platform", "PA01"});  // file route: exactly the screen's size
  fs::create_directories(unit.fs() / "FlashDisk/FBoot/Startup.ini");
  unit.Card({"--package", unit.Put("QQ", ManifestWriter("0").Group().Package()).string(), "--logo",
             unit.Put("small.bmp", Bmp24(64, 48, {1, 2, 3})).string()});
  const Json plan = unit.Plan(1);
  EXPECT_EQ(plan["logo"]["kind"], 0);
  EXPECT_TRUE(plan["logo"]["refused"].get<bool>());
  EXPECT_EQ(plan["logo"]["result"], 3);
  EXPECT_TRUE(plan["hangs"].get<bool>());
  // The plan left the image as it was: no logo stored, nothing in run/.
  EXPECT_FALSE(fs::exists(unit.image() / "hw/logo.bin"));
  EXPECT_FALSE(fs::exists(unit.image() / "run/debug.log"));
}

TEST(UnitsimPlan, ABmpCutShortIsNamedBesideWhereItIsStored) {
  SimUnit unit;  // A4: the raw route, at most the screen's size
  const std::string bmp = Bmp24(64, 48, {1, 2, 3});
  unit.Card({"--no-updater", "--logo", unit.Put("cut.bmp", bmp.substr(0, bmp.size() - 300)).string()});
  const Json plan = unit.Plan();
  EXPECT_FALSE(plan["logo"]["refused"].get<bool>());
  const std::string what = plan["logo"]["what"];
  EXPECT_NE(what.find("stored in hw/raw_logo.bin"), std::string::npos) << what;
  EXPECT_NE(what.find("(300 bytes missing)"), std::string::npos) << what;
}

}  // namespace

