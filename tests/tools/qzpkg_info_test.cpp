// qzpkg_info_test.cpp - `qzpkg info` on hand-made manifests: what it shows
// is what the unit does, quirks included (decimal and hexadecimal readings,
// the "d:\ROOT\" replacement, lower-casing, fstd.dll and simsun_bak.ttc,
// groups and entries passed over, the first TOTAL only).
#include <nlohmann/json.hpp>

#include "qzpkg_fixture.h"

namespace {

using namespace qzpkgtest;
using Json = nlohmann::json;

// Adds nothing to the shared fixture. It only gives these tests a suite name of their own, while
// the scratch folder, the package writer and the program runner come from the base class.
class QzpkgInfo : public QzpkgTest {};

// Packs as many quirks as possible into one manifest, then checks the text report in full and
// spot-checks the JSON report on the same package. A changed entry therefore has to be followed
// through the expected text, the counts and the JSON indexes below.
TEST_F(QzpkgInfo, ShowsWhatTheUnitDoesWithEveryChildAndEntry) {
  // TOTAL " 12abc" reads as 12 and LEN "+3abc" as 3, since reading stops at the first character
  // that is no digit. The count of 7 is the 8 entries of child 4 less the one with CLASS "file";
  // the two in group XX and the empty second RQ group add nothing. In entry 5 both "d:\ROOT\"
  // become "\", so "d:\ROOT\DATA\d:\ROOT\Old" gives "\DATA\\Old" with a doubled backslash. Entry 4
  // keeps its "D:\ROOT\" because the replacement minds letter case.
  const std::string manifest =
      "<ROOT>\r\n"
      "<TOTAL TOTAL=\" 12abc\"/>\r\n"
      "<TOTAL TOTAL=\"99\"/>\r\n"
      "<G NAME=\"XX\"><I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\x\" FILE_FLAG=\"1\"/><I/></G>\r\n"
      "<G NAME=\"RQ\">\r\n"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\APP\\Big.DLL\" FILE_FLAG=\"1\" DELETE=\"0\" LEN=\"5\" "
      "OFFSET=\"0\" HJY=\"4030206\"/>\r\n"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\FlashDisk\\FBoot\\FSTD.dll\" FILE_FLAG=\"1\" LEN=\"3\" OFFSET=\"5\" "
      "HJY=\"636261\"/>\r\n"
      "<I CLASS=\"FILE\" FILE_PATH=\"\\FlashDisk\\Windows\\SimSun_Bak.ttc\" FILE_FLAG=\"1\" LEN=\"+3abc\" "
      "OFFSET=\"5\" HJY=\"ABCDEF01\"/>\r\n"
      "<I CLASS=\"FILE\" FILE_PATH=\"D:\\ROOT\\kept.txt\" FILE_FLAG=\"1\" DELETE=\"1\"/>\r\n"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\DATA\\d:\\ROOT\\Old\" FILE_FLAG=\"0\" DELETE=\"1\"/>\r\n"
      "<I CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\DATA\\\xD6\xD0\xCE\xC4\" FILE_FLAG=\"2\"/>\r\n"  // 中文 in code page 936
      "<I CLASS=\"file\" FILE_PATH=\"d:\\ROOT\\skip\"/>\r\n"
      "<I CLASS=\"FILE\" FILE_PATH=\"a &amp; b\" FILE_FLAG=\"1\" DELETE=\"1\"/>\r\n"
      "</G>\r\n"
      "<G NAME=\"RQ\"/>\r\n"
      "</ROOT>\r\n";
  // The literal is split because a hexadecimal escape takes every hex digit after it, so "\x05abc"
  // would be one oversized character. As little-endian words the first five bytes sum to 04030201
  // + 00000005 = 04030206, the HJY of entry 1.
  const std::string payload = std::string("\x01\x02\x03\x04\x05", 5) + "abc";
  const fs::path qq = HandMade("QQ", manifest, payload);
  // Four bytes lie between the end of the manifest and the payload, which is why the size adds 4
  // and the base below adds 2017, that is 2013 + 4. The payload then fills the rest of the file.
  const std::string size = std::to_string(kManifestAt + manifest.size() + 4 + payload.size());
  const std::string length = std::to_string(manifest.size());
  const std::string base = std::to_string(manifest.size() + 2017);

  auto r = Run({"info", qq.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The report is compared as a whole, so a change of spacing, wording or order fails here. The
  // manifest's code page 936 bytes D6 D0 CE C4 must come out as the UTF-8 bytes E4 B8 AD E6 96 87.
  EXPECT_EQ(r.out,
            qq.string() + ": " + size + " bytes, scramble constant " + HexByte(kPackageScramble) + "\n" +
                "manifest: " + length + " bytes at 2013; payload area (baseoffset) at " + base + "\n" +
                "TOTAL: 12 (TOTAL=\" 12abc\"); the unit carries out 7 entries\n"
                "child 1 <TOTAL>: passed over (no NAME), gives the progress total\n"
                "child 2 <TOTAL>: passed over (no NAME)\n"
                "child 3 <G NAME=\"XX\">: passed over (NAME \"XX\" is not \"RQ\"), 2 entries not carried out\n"
                "child 4 <G NAME=\"RQ\">: carried out (NAME \"RQ\"), 8 entries\n"
                "  entry 1    install file   d:\\ROOT\\FlashDisk\\APP\\Big.DLL  ->  \\flashdisk\\app\\big.dll  "
                "LEN 5  OFFSET 0  HJY 04030206\n"
                "  entry 2    install file   d:\\ROOT\\FlashDisk\\FBoot\\FSTD.dll  ->  \\flashdisk\\fboot\\fstd.dll  "
                "LEN 3  OFFSET 5  HJY 00636261; moved aside to fstd.123 first\n"
                "  entry 3    install file   \\FlashDisk\\Windows\\SimSun_Bak.ttc  ->  "
                "\\flashdisk\\windows\\simsun_bak.ttc  LEN 3  OFFSET 5  HJY abcdef01; never installed (folders made)\n"
                "  entry 4    delete file    D:\\ROOT\\kept.txt  ->  D:\\ROOT\\kept.txt\n"
                "  entry 5    delete folder  d:\\ROOT\\DATA\\d:\\ROOT\\Old  ->  \\DATA\\\\Old\n"
                "  entry 6    create folder  d:\\ROOT\\DATA\\\xE4\xB8\xAD\xE6\x96\x87  ->  \\DATA\\\xE4\xB8\xAD\xE6\x96\x87\n"
                "  entry 7    passed over    d:\\ROOT\\skip  (CLASS \"file\" is not \"FILE\")\n"
                "  entry 8    delete file    a & b  ->  a & b\n"
                "child 5 <G NAME=\"RQ\">: carried out (NAME \"RQ\"), 0 entries\n");

  r = Run({"info", qq.string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Being const, this value cannot grow on access: indexing it with an absent key or a position
  // past the end is undefined in nlohmann::json. The size checks are ASSERTs so that the test
  // stops before such an access.
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["total"]["value"], 12);
  EXPECT_EQ(j["total"]["child"], 1);
  EXPECT_EQ(j["counted"], 7);
  EXPECT_EQ(j["manifest"]["base_offset"], manifest.size() + 2017);
  ASSERT_EQ(j["children"].size(), 5u);
  // JSON positions count from 0 and the text from 1, so children[2] is "child 3", the group named
  // XX.
  EXPECT_EQ(j["children"][2]["entry_count"], 2);
  EXPECT_TRUE(j["children"][2]["entries"].empty()) << "the unit never looks into a group passed over";
  const Json& entries = j["children"][3]["entries"];
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[1]["special"], "moved aside to fstd.123 first");
  EXPECT_EQ(entries[2]["special"], "never installed (folders made)");
  EXPECT_EQ(entries[2]["len"], 3);
  EXPECT_EQ(entries[2]["hjy_text"], "ABCDEF01");
  // folder_path has the drive prefix replaced but keeps the letter case, whereas the path shown
  // for the installed file is lower-cased as well.
  EXPECT_EQ(entries[0]["folder_path"], "\\FlashDisk\\APP\\Big.DLL");
  // The flag is given as written. Both 0 and 2 lead to a folder action in this manifest; 1 is the
  // value that its file entries carry.
  EXPECT_EQ(entries[5]["file_flag"], 2);
  EXPECT_EQ(entries[6]["kind"], "passed over");
  EXPECT_EQ(entries[6]["reason"], "CLASS \"file\" is not \"FILE\"");
  EXPECT_FALSE(entries[3].contains("len")) << "only installs have a payload";
}

// Runs small manifests through the text report. A well-formed one exits with 0 even if it holds
// nothing to do, and one that does not parse exits with 1 but still gets its report on standard
// output.
TEST_F(QzpkgInfo, EdgesOfTheManifest) {
  struct Case {
    const char* what;
    std::string manifest;
    int exitCode;
    std::vector<std::string> lines;  // lines of the output after the first (the file's)
  };
  // Each payload position is 2013 + manifest size + 4: "<R/>" has 4 bytes, so 2021. The NUL case
  // needs the explicit size 8, because a plain literal would end at the NUL; all 8 bytes count
  // towards the position 2025, yet only the 4 before the NUL are parsed, so the three "<" do no
  // harm.
  const std::vector<Case> cases = {
      {"a root without children", "<R/>", 0,
       {"manifest: 4 bytes at 2013; payload area (baseoffset) at 2021", "TOTAL: none, the progress total stays 0; "
                                                                         "the unit carries out 0 entries"}},
      {"a negative TOTAL", "<R><TOTAL TOTAL=\"-3\"/></R>", 0,
       {"manifest: 26 bytes at 2013; payload area (baseoffset) at 2043",
        "TOTAL: -3 (TOTAL=\"-3\"); the unit carries out 0 entries", "child 1 <TOTAL>: passed over (no NAME), gives the "
                                                                    "progress total"}},
      {"a TOTAL element that is also a group",
       "<R><TOTAL NAME=\"RQ\" TOTAL=\"1\"><I CLASS=\"FILE\" FILE_PATH=\"\\a\" FILE_FLAG=\"0\"/></TOTAL></R>", 0,
       {"manifest: 88 bytes at 2013; payload area (baseoffset) at 2105",
        "TOTAL: 1 (TOTAL=\"1\"); the unit carries out 1 entry",
        "child 1 <TOTAL NAME=\"RQ\">: carried out (NAME \"RQ\"), gives the progress total, 1 entry",
        "  entry 1    create folder  \\a  ->  \\a"}},
      {"the text ends at a NUL byte", std::string("<R/>\0<<<", 8), 0,
       {"manifest: 8 bytes at 2013; payload area (baseoffset) at 2025", "TOTAL: none, the progress total stays 0; "
                                                                         "the unit carries out 0 entries"}},
      {"two roots", "<R/><S/>", 1,
       {"manifest: 8 bytes at 2013, not well formed (8 bytes to 8 wide chars, Root element has sibling): the unit "
        "shows \"\xE8\xAF\xBB\xE9\x85\x8D\xE7\xBD\xAE\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81"
        "fdgds4565\" and installs nothing"}},
      {"an empty manifest", "", 1,
       {"manifest: 0 bytes at 2013, not well formed (0 bytes to 0 wide chars, Empty document): the unit shows "
        "\"\xE8\xAF\xBB\xE9\x85\x8D\xE7\xBD\xAE\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81"
        "fdgds4565\" and installs nothing"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const auto r = Run({"info", HandMade("QQ" + std::to_string(i), c.manifest, "").string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::vector<std::string> lines = qztest::Lines(r.out);
    // Erasing from an empty vector is undefined, so this has to stop the test first. The line
    // dropped next holds the path of the scratch file, which differs from run to run.
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    // Comparing whole vectors also catches a surplus line, for example a child reported for a root
    // that has none.
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
