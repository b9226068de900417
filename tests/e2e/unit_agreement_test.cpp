// unit_agreement_test.cpp - packages and cards made to fail, and what the
// host tools say of them before a unit is touched: qzpkg build, qzpkg
// verify and unitsim plan must say no where the boot then fails, and their
// exit codes must say so (0 done, 1 the unit fails or will fail).
//
// Install paths of 256 to 259 characters install as on the unit (from 257
// with the unit's "456094375230SXF" on the way); 260 and more cannot be
// opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "bmp_fixture.h"
#include "package_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;

bool AnyContains(const std::vector<std::string>& texts, const std::string& piece) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(piece) != std::string::npos; });
}

// Every message box and failure the plan foresees.
std::vector<std::string> Foreseen(const Json& plan) {
  std::vector<std::string> out;
  for (const Json& e : plan["package"]["entries"])
    for (const Json& box : e["message_boxes"]) out.push_back(box);
  for (const Json& f : plan["failures"]) out.push_back(f);
  return out;
}

RunResult Qzpkg(const std::vector<std::string>& args) {
  return RunProgram(Program("qzpkg"), {}, std::chrono::seconds(60), args);
}

// "FlashDisk/" + folders + a file name: a unit path ("\" + this with
// backslashes) of exactly `length` characters.
std::string TreePathOfLength(int length) {
  std::string p = "FlashDisk";
  while (static_cast<int>(p.size()) + 1 + 52 < length) p += "/" + std::string(50, 'a');
  p += "/";
  p += std::string(static_cast<size_t>(length - 1) - p.size(), 'f');
  return p;
}

std::string UnitPathOf(std::string treePath) {
  std::replace(treePath.begin(), treePath.end(), '/', '\\');
  return "\\" + treePath;
}

struct Case {
  const char* name;
  // Makes the card's inputs in `unit`: sets the package QQ (host path) and
  // the extra options of unitsim card.
  std::function<void(SimUnit& unit, fs::path& qq, std::vector<std::string>& card)> make;
  int build;        // qzpkg build of the tree (-1: hand-made package, not built)
  int verify;       // qzpkg verify (-1: no package)
  int plan;         // unitsim plan
  int boot;         // unitsim boot (-1: not booted here)
  const char* box;  // a message box the plan foresees and the boot shows ("" none)
};

// A tree with one file of `length` characters of unit path, built with
// --force when the unit cannot carry it out (the build itself says no).
std::function<void(SimUnit&, fs::path&, std::vector<std::string>&)> TreeOfLength(int length, int buildCode) {
  return [length, buildCode](SimUnit& unit, fs::path& qq, std::vector<std::string>&) {
    const std::string file = TreePathOfLength(length);
    ASSERT_EQ(UnitPathOf(file).size(), static_cast<size_t>(length));
    const fs::path tree = unit.image().parent_path() / "tree";
    SimUnit::PutFile(tree / file, "bytes of a long path");
    qq = unit.image().parent_path() / "QQ";
    RunResult r = Qzpkg({"build", tree.string(), "-o", qq.string()});
    EXPECT_EQ(r.exitCode, buildCode) << r.err;
    if (buildCode != 0) {
      EXPECT_FALSE(fs::exists(qq));
      EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
      r = Qzpkg({"build", tree.string(), "-o", qq.string(), "--force"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
  };
}

std::function<void(SimUnit&, fs::path&, std::vector<std::string>&)> HandMade(std::string bytes) {
  return [bytes](SimUnit& unit, fs::path& qq, std::vector<std::string>&) { qq = unit.Put("QQ", bytes); };
}

std::string Cut(std::string bytes, size_t drop) { return bytes.substr(0, bytes.size() - drop); }

const Case kCases[] = {
    {"path of 255", TreeOfLength(255, 0), 0, 0, 0, 0, ""},
    {"path of 256", TreeOfLength(256, 0), 0, 0, 0, 0, ""},
    {"path of 257", TreeOfLength(257, 1), 1, 1, 1, 1, "456094375230SXF"},
    {"path of 259", TreeOfLength(259, 1), 1, 1, 1, 1, "456094375230SXF"},
    {"path of 260", TreeOfLength(260, 1), 1, 1, 1, 1, "123: file not open !error: sdrwerwef7870 "},
    {"path of 300", TreeOfLength(300, 1), 1, 1, 1, 1, "456094375230SXF"},
    {"a character the unit refuses",
     HandMade(ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\a|b.dll", "pipe").Package()), -1, 1, 1, 1,
     "\\flashdisk\\a|b.dll123: file not open !error: sdrwerwef7870 "},
    {"a wrong checksum",
     HandMade(ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\x.dll", "payload", std::string("1")).Package()),
     -1, 1, 1, 1, "\\flashdisk\\x.dll ---CHECKSUM ERROR:54096::"},
    {"a payload cut short",
     HandMade(Cut(ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\x.dll", "payload bytes").Package(), 5)),
     -1, 1, 1, 1, "123: file not open !error: sdrwerwef7870 "},
    {"a damaged manifest",
     HandMade(PackageBytes({"<INSTALL><GROUP NAME=\"RQ\"></INSTALL>", "", std::nullopt})), -1, 1, 1, 1,
     "fdgds4565"},
    {"a folder to delete at a path of 260",
     HandMade(ManifestWriter("1").Group().DeleteFolder("d:\\ROOT\\FlashDisk\\" + std::string(249, 'o')).Package()),
     -1, 1, 1, 1, ""},
    {"a logo of the wrong size",
     [](SimUnit& unit, fs::path& qq, std::vector<std::string>& card) {
       qq = unit.Put("QQ", ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\x.dll", "x").Package());
       card = {"--logo", unit.Put("small.bmp", Bmp24(64, 48, {1, 2, 3})).string()};
     },
     -1, 0, 1, 1, "UPDATE LOGO FAILED."},
    {"a package without the updater",
     [](SimUnit& unit, fs::path& qq, std::vector<std::string>& card) {
       qq = unit.Put("QQ", ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\x.dll", "x").Package());
       card = {"--no-updater"};
     },
     -1, 0, 1, 1, ""},
    {"an updater without a package", [](SimUnit&, fs::path&, std::vector<std::string>&) {}, -1, -1, 1, 1,
     "123: file not open !error path="},
    {"a Bluetooth name without a settings file",
     [](SimUnit& unit, fs::path& qq, std::vector<std::string>& card) {
       qq = unit.Put("QQ", ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\x.dll", "x").Package());
       card = {"--btname", "My Car"};
     },
     -1, 0, 1, 1, ""},
};

class UnitAgreement : public ::testing::TestWithParam<Case> {};

TEST_P(UnitAgreement, BuildVerifyPlanAndBootSayTheSame) {
  const Case& c = GetParam();
  SimUnit unit({"--platform", "PA01"});  // the file route: a logo must be the screen's size
  fs::create_directories(unit.fs() / "FlashDisk/FBoot");
  fs::path qq;
  std::vector<std::string> card;
  c.make(unit, qq, card);
  ASSERT_EQ(qq.empty(), c.verify < 0);
  std::vector<std::string> cardArgs;
  if (!qq.empty()) {
    ASSERT_TRUE(fs::exists(qq));
    RunResult verify = Qzpkg({"verify", qq.string()});
    EXPECT_EQ(verify.exitCode, c.verify) << verify.out << verify.err;
    cardArgs = {"--package", qq.string()};
  }
  cardArgs.insert(cardArgs.end(), card.begin(), card.end());
  unit.Card(cardArgs);
  RunResult plan = SimUnit::Unitsim({"plan", unit.image().string(), "--json"});
  EXPECT_EQ(plan.exitCode, c.plan) << plan.out << plan.err;
  const Json planJson = Json::parse(plan.out, nullptr, false);
  ASSERT_FALSE(planJson.is_discarded()) << plan.out;
  EXPECT_EQ(planJson["unit_fails"].get<bool>(), c.plan == 1);
  if (*c.box) {
    EXPECT_TRUE(AnyContains(Foreseen(planJson), c.box)) << plan.out;
  }

  if (c.boot < 0) return;
  int code = -1;
  const Json report = unit.Boot(code);
  EXPECT_EQ(code, c.boot) << report.dump(1);
  EXPECT_EQ(report["unit_failures"].empty(), c.boot == 0) << report["unit_failures"].dump();
  if (*c.box) {
    EXPECT_TRUE(AnyContains(BoxTexts(report), c.box)) << report["message_boxes"].dump(1);
  }
  // The logo from the card and the name: what became of them, or why not.
  if (std::string(c.box) == "UPDATE LOGO FAILED.") {
    ASSERT_TRUE(report["logo_from_card"].is_string()) << report.dump(1);
    EXPECT_NE(report["logo_from_card"].get<std::string>().find("not exactly the screen's size"), std::string::npos)
        << report["logo_from_card"];
  }
  if (report["bluetooth_name"].is_string()) {
    EXPECT_EQ(report["bluetooth_name"].get<std::string>().rfind("not written: ", 0) == 0, c.plan == 1)
        << report["bluetooth_name"];
  }
  // Every entry the plan said fails is among those the report lists as not
  // carried out, and the other way round.
  size_t planned = 0;
  for (const Json& e : planJson["package"]["entries"])
    if (e["fails"].get<bool>()) ++planned;
  ASSERT_TRUE(report["entries_not_carried_out"].is_array()) << report.dump(1);
  EXPECT_EQ(report["entries_not_carried_out"].size(), planned) << report["entries_not_carried_out"].dump(1);
}

INSTANTIATE_TEST_SUITE_P(MadeToFail, UnitAgreement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A disk that fills up during the install: the unit says so in a message
// box, and the report names the file that was not replaced.
TEST(UnitAgreementBoot, AFullDiskLeavesTheEntryNotCarriedOutAndTheReportSaysSo) {
  SimUnit unit;
  unit.PutUnit("FlashDisk/APP/navi.exe", "old navi");
  fs::create_directories(unit.fs() / "FlashDisk/FBoot");
  ManifestWriter m("2");
  m.Group()
      .Install("d:\\ROOT\\FlashDisk\\APP\\navi.exe", std::string(10000, 'n'))
      .Install("d:\\ROOT\\FlashDisk\\APP\\a.txt", "a");
  unit.Card({"--package", unit.Put("QQ", m.Package()).string()});
  ASSERT_EQ(unit.Plan()["unit_fails"], false);

  // The updater's first write (navi.exe's bytes) finds the disk full.
  const RunResult r = RunProgram(Program("unitsim"), {{"UNIT_FAULT", "Instar_noauto.exe:write:1:112"}},
                                 std::chrono::seconds(60),
                                 {"boot", unit.image().string(), "--yes", "--json", "--quiet", "--time-scale", "0.05",
                                  "--timeout", "20"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const Json report = Json::parse(r.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << r.out << r.err;
  EXPECT_TRUE(report["boot"]["finished"].get<bool>());
  EXPECT_EQ(SimUnit::Get(unit.fs() / "FlashDisk/APP/navi.exe"), "old navi");
  const Json& missed = report["entries_not_carried_out"];
  ASSERT_EQ(missed.size(), 1u) << report.dump(1);
  EXPECT_NE(missed[0].get<std::string>().find("\\flashdisk\\app\\navi.exe: the file holds 8 bytes, not the 9.8 KiB"),
            std::string::npos)
      << missed[0];
  EXPECT_TRUE(AnyContains(BoxTexts(report), "\\flashdisk\\app\\navi.exe123: file not open !error: sdrwerwef7870 "))
      << report["message_boxes"].dump(1);
  // Beside the unit's message, what it means.
  bool explained = false;
  for (const Json& box : report["message_boxes"])
    if (box["explanation"].is_string() && box["explanation"].get<std::string>().find("disk is full") != std::string::npos)
      explained = true;
  EXPECT_TRUE(explained) << report["message_boxes"].dump(1);
}

}  // namespace

