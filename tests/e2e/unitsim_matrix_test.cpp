// unitsim matrix: the demo's card on every platform kind and two screens,
// its table checked against single boots of the same variants; a variants
// file with a failing variant, whose image is kept; and the inputs it
// refuses before it boots anything.
#include <gtest/gtest.h>

#include <set>

#include "bmp_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

constexpr const char* kScale = "0.05";  // as SimUnit::Boot runs its boots: twenty times faster

// A folder of the test's own, removed at the end.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/qz-matrix-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path Put(const std::string& name, const std::string& bytes) const {
    SimUnit::PutFile(dir_ / name, bytes);
    return dir_ / name;
  }

 private:
  fs::path dir_;
};

// The demo's card: its package (tools/demo/tree), its 800x480 logo, its
// Bluetooth name and settings file.
std::vector<std::string> DemoCard(const Scratch& s) {
  const fs::path qq = s.dir() / "QQ";
  const RunResult built = RunProgram(Program("qzpkg"), {}, 20s,
                                     {"build", (fs::path(QZ_SOURCE_DIR) / "tools/demo/tree").string(), "-o", qq.string()});
  EXPECT_EQ(built.exitCode, 0) << built.err;
  return {"--package", qq.string(), "--logo", s.Put("LOGO.bmp", Bmp24(800, 480, {40, 60, 200})).string(),
          "--btname", "Demo Car", "--settings", s.Put("settings.ini", "[SystemSettings]\r\n" + std::string(290, ' ')).string()};
}

RunResult Matrix(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"matrix"};
  all.insert(all.end(), args.begin(), args.end());
  return SimUnit::Unitsim(all, 120s);
}

std::vector<std::string> Captioned(const Json& boxes) {
  std::vector<std::string> out;
  for (const Json& b : boxes) out.push_back(b["caption"].get<std::string>() + ": " + b["text"].get<std::string>());
  return out;
}

TEST(UnitsimMatrix, EveryPlatformKindOnTwoScreensAsSingleBootsOfTheSameVariants) {
  Scratch s;
  const std::vector<std::string> card = DemoCard(s);
  const fs::path out = s.dir() / "out";
  std::vector<std::string> args = card;
  args.insert(args.end(), {"--platform", "all", "--screen", "800x480,1024x600", "--json", "--time-scale", kScale,
                           "--out", out.string(), "--jobs", "2"});
  const RunResult r = Matrix(args);
  const Json m = Json::parse(r.out, nullptr, false);
  ASSERT_FALSE(m.is_discarded()) << r.out << r.err;
  EXPECT_NE(r.err.find("unitsim matrix: 10 of 10 done"), std::string::npos) << r.err;  // progress on stderr

  // Every platform kind the launcher knows, on both screens, in order.
  const Json& rows = m["variants"];
  ASSERT_EQ(rows.size(), 10u);
  std::multiset<int> kinds;
  for (const Json& v : rows) kinds.insert(v["kind"].get<int>());
  EXPECT_EQ(kinds, (std::multiset<int>{0, 0, 1, 1, 2, 2, 4, 4, 5, 5}));
  EXPECT_EQ(rows[0]["name"], "PA01 800x480");
  EXPECT_EQ(rows[1]["name"], "PA01 1024x600");

  bool anyFails = false, anyOk = false;
  for (const Json& v : rows) {
    const std::string name = v["name"];
    SCOPED_TRACE(name);
    const std::string platform = name.substr(0, name.find(' ')), screen = name.substr(name.find(' ') + 1);
    ASSERT_TRUE(v["result"] == "ok" || v["result"] == "fails") << v.dump();
    const bool ok = v["result"] == "ok";
    anyFails |= !ok;
    anyOk |= ok;

    // The same variant booted on its own.
    SimUnit single({"--platform", platform, "--screen", screen});
    single.Card(card);
    const Json plan = single.Plan(ok ? 0 : 1);
    int code = -1;
    const Json boot = single.Boot(code);  // at the same time scale
    EXPECT_EQ(code, ok ? 0 : 1);
    EXPECT_EQ(v["kind"], boot["logo"]["kind"]);
    EXPECT_EQ(v["logo_from_card"], boot["logo_from_card"]);
    EXPECT_EQ(v["entry_count"], plan["package"]["entries"].size());
    EXPECT_EQ(v["entries_not_carried_out"], boot["entries_not_carried_out"]);
    EXPECT_EQ(Captioned(v["message_boxes"]), Captioned(boot["message_boxes"]));
    EXPECT_EQ(v["unit_failures"], boot["unit_failures"]);
    EXPECT_EQ(v["bluetooth_name"], boot["bluetooth_name"]);
    EXPECT_TRUE(v["boot"]["finished"].get<bool>());
    EXPECT_GT(v["boot"]["unit_seconds"].get<double>(), 1.0);  // the launcher's one-second timer at least

    // A failed variant's image stays, named; the others' are gone.
    EXPECT_EQ(v["kept"].get<bool>(), !ok);
    if (ok) {
      EXPECT_TRUE(v["image"].is_null());
    } else {
      ASSERT_TRUE(v["image"].is_string());
      EXPECT_TRUE(fs::exists(fs::path(v["image"].get<std::string>()) / "unit.ini"));
      EXPECT_EQ(fs::path(v["image"].get<std::string>()).parent_path().parent_path(), out);
    }
  }
  // The demo's 800x480 logo: taken everywhere on 800x480, refused where the
  // converter wants exactly a larger screen's size.
  EXPECT_TRUE(anyOk);
  EXPECT_TRUE(anyFails);
  EXPECT_EQ(rows[1]["result"], "fails");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(m["unit_fails"].get<bool>());
}

// A maker's list of models: the card of an image they laid out, a model
// whose logo storage fails and one whose card has another folder name.
TEST(UnitsimMatrix, VariantsFileAFailingVariantIsKeptAndNamed) {
  Scratch s;
  SimUnit source;
  source.Card({"--no-updater", "--logo",
               source.Put("logo.bmp", Bmp24(800, 480, {200, 40, 10})).string()});
  const fs::path variants = s.Put("models.txt",
                                  "\xEF\xBB\xBF# the models we ship\r\n"
                                  "[variant navi-7]\r\n"
                                  "platform.text = A4\r\n"
                                  "\r\n"
                                  "[variant navi-7 broken logo]\n"
                                  "platform.text = A4\n"
                                  "logo.set_raw_logo = fail   # the kernel refuses the logo\n"
                                  "; another card reader\n"
                                  "[variant navi-10]\n"
                                  "platform.text = MT\n"
                                  "card_folder = SDMMC\n");
  const fs::path out = s.dir() / "out";
  const RunResult r = Matrix({"--from-image", source.image().string(), "--variants", variants.string(), "--time-scale",
                              kScale, "--out", out.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The table: one row per variant, in the file's order, with its outcome.
  for (const char* row : {"navi-7 ", "navi-7 broken logo", "navi-10 "}) EXPECT_NE(r.out.find(row), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2. navi-7 broken logo: fails: message box \"UPDATE LOGO FAILED.\""), std::string::npos) << r.out;
  // Only the failed variant's folder stays, and the text says where.
  const fs::path kept = out / "02-navi-7-broken-logo" / "unit";
  EXPECT_NE(r.out.find("kept: " + kept.string()), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(kept / "unit.ini"));
  EXPECT_NE(SimUnit::Get(kept / "unit.ini").find("set_raw_logo = fail"), std::string::npos);
  EXPECT_TRUE(fs::exists(out / "02-navi-7-broken-logo" / "boot.json"));
  EXPECT_FALSE(fs::exists(out / "01-navi-7"));
  EXPECT_FALSE(fs::exists(out / "03-navi-10"));
  EXPECT_NE(r.err.find("1 image kept in " + out.string()), std::string::npos) << r.err;

  // --keep keeps them all; the SDMMC variant's card is the source's card.
  const fs::path all = s.dir() / "all";
  const RunResult k = Matrix({"--from-image", source.image().string(), "--variants", variants.string(), "--time-scale",
                              kScale, "--out", all.string(), "--keep", "--json"});
  EXPECT_EQ(k.exitCode, 1) << k.err;
  const Json m = Json::parse(k.out);
  ASSERT_EQ(m["variants"].size(), 3u);
  EXPECT_EQ(m["variants"][0]["result"], "ok");
  EXPECT_EQ(m["variants"][2]["result"], "ok");
  EXPECT_EQ(m["variants"][2]["card_folder"], "SDMMC");
  EXPECT_EQ(m["variants"][2]["logo_from_card"], "stored in hw/dsk9.bin (4.0 MiB)");
  for (const Json& v : m["variants"]) EXPECT_TRUE(v["kept"].get<bool>());
  EXPECT_EQ(SimUnit::Get(all / "03-navi-10" / "unit" / "fs" / "SDMMC" / "QZGPSINSTALL" / "LOGO.bmp"),
            SimUnit::Get(source.fs() / "Storage Card" / "QZGPSINSTALL" / "LOGO.bmp"));
}

// What matrix refuses before it boots anything: exit code 2, every problem
// named (a variants file by file and line), no folder made.
TEST(UnitsimMatrix, RefusesBadInputBeforeBooting) {
  struct Case {
    const char* what;
    std::vector<std::string> args;     // after the card (--package QQ) and --out
    const char* variants;              // the variants file's text ("" none)
    std::vector<std::string> errors;   // pieces of stderr; FILE is the variants file's path
  };
  const std::vector<Case> cases = {
      {"a setting outside a variant, a bad value, an unknown key, a key twice, a bad folder, a name twice",
       {},
       "screen.width = 800\n"
       "[variant a]\n"
       "screen.width = 0\n"
       "screen.widht = 7\n"
       "platform.text = A4\n"
       "platform.text_hex = 41 34\n"
       "card_folder = a/b\n"
       "just words\n"
       "[variant a]\n"
       "[model b]\n",
       {"FILE:1: a setting before the first [variant NAME]", "FILE:3: screen.width = 0: bad value",
        "FILE:4: screen.widht = 7: unknown key \"widht\"", "FILE:6: platform.text_hex (or platform.text) is set at line 5",
        "FILE:7: card_folder \"a/b\": not a folder name", "FILE:8: expected SECTION.KEY = VALUE",
        "FILE:9: variant \"a\" is named at line 2 already", "FILE:10: expected [variant NAME]"}},
      {"a file without variants", {}, "# nothing yet\n", {"FILE:1: no [variant NAME] in the file"}},
      {"a list and the file set the same key", {"--screen", "800x480"},
       "[variant a]\nscreen.height = 600\n", {"FILE:1: variant \"a\" sets its screen, and --screen sets it"}},
      {"bad platform lists", {"--platform", "A4,,a4"}, "",
       {"--platform \"\": an empty text in the list", "--platform: \"a4\" is in the list twice"}},
      {"a platform text too long", {"--platform", std::string(49, 'A')}, "", {"at most 48 bytes"}},
      {"bad screen lists", {"--screen", "800x480,1024,0x600,800X480"}, "",
       {"--screen \"1024\": expected WIDTHxHEIGHT", "--screen \"0x600\"", "--screen: \"800x480\" is in the list twice"}},
      {"a bad card folder", {"--card-folder", "SD,a:b"}, "", {"--card-folder \"a:b\": not a folder name"}},
      {"a card source that does not exist", {"--logo", "/nonexistent/logo.bmp"}, "",
       {"the card cannot be laid out: unitsim card: --logo /nonexistent/logo.bmp: no such file"}},
      {"no jobs", {"--jobs", "0"}, "", {"--jobs"}},
      {"a time scale of 0", {"--time-scale", "0"}, "", {"--time-scale must be a number above 0"}},
  };
  Scratch s;
  const fs::path qq = s.Put("QQ", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = s.dir() / "out";
    std::vector<std::string> args = {"--package", qq.string(), "--out", out.string()};
    const fs::path file = s.dir() / "models.txt";
    if (*c.variants) {
      SimUnit::PutFile(file, c.variants);
      args.insert(args.end(), {"--variants", file.string()});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Matrix(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
    for (std::string piece : c.errors) {
      if (piece.rfind("FILE:", 0) == 0) piece = file.string() + piece.substr(4);
      EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\n" << r.err;
    }
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out, ec)) << "nothing booted";
    fs::remove_all(out, ec);
  }
  // The card comes from options or from an image, not both, and one of them is needed.
  RunResult r = Matrix({"--platform", "A4"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("no card to try"), std::string::npos) << r.err;
  r = Matrix({"--from-image", s.dir().string(), "--package", qq.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--from-image takes that image's card as it is: leave out --package"), std::string::npos) << r.err;
  r = Matrix({"--from-image", s.dir().string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("not a unit image"), std::string::npos) << r.err;
}

}  // namespace
