// qzpkg_verify_test.cpp - `qzpkg verify` run as a real program on packages
// made by hand: every kind of damage and every lint it must name, in text
// and in JSON, without a crash; and its exit codes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

#include "qzpkg_fixture.h"

namespace {

using namespace qzpkgtest;
using Json = nlohmann::json;

// Two files in the payload: a.bin = 01 02 03 04 05 at OFFSET 0, b.bin = "abc" at 5.
const std::string kPayload = std::string("\x01\x02\x03\x04\x05", 5) + "abc";
// These strings are built when the program starts, in the order they are written here. kClean
// below is computed from them, so they have to stay above it.
const std::string kPathA = "d:\\ROOT\\FlashDisk\\a.bin";
const std::string kPathB = "d:\\ROOT\\FlashDisk\\b.bin";
// HJY is the sum of the payload's little-endian 32-bit words, the last one filled up with zeros:
// 01 02 03 04 gives 04030201, the lone 05 gives 00000005, together 04030206.
const std::string kA = R"(FILE_FLAG="1" DELETE="0" LEN="5" OFFSET="0" HJY="04030206")";
// "abc" is 61 62 63, a single incomplete word, so the sum is 00636261.
const std::string kB = R"(FILE_FLAG="1" DELETE="0" LEN="3" OFFSET="5" HJY="00636261")";

// Nothing is escaped, so a path or attribute text must already be valid inside XML. The attributes
// are passed as one piece so that a case can leave one out or spoil it.
std::string Item(const std::string& path, const std::string& attributes, const std::string& cls = "FILE") {
  return "<ITEM CLASS=\"" + cls + "\" FILE_PATH=\"" + path + "\" " + attributes + "/>\r\n";
}

// A manifest with a TOTAL element (unless `total` is empty), one RQ group
// holding `items`, then `more` children of the root.
std::string Manifest(const std::string& items, const std::string& total = "2", const std::string& more = "") {
  // The position of the group matters to the expected problems: with a TOTAL it is child 2 and
  // `more` starts at child 3, without one the group moves up to child 1.
  std::string m = "<PACKAGE>\r\n";
  if (!total.empty()) m += "<TOTAL TOTAL=\"" + total + "\"/>\r\n";
  return m + "<GROUP NAME=\"RQ\">\r\n" + items + "</GROUP>\r\n" + more + "</PACKAGE>\r\n";
}

// TOTAL matches the two entries, and their ranges 0-5 and 5-8 cover the 8 payload bytes without
// gap or overlap, so each damage case can alter one thing and get only the problems it causes.
const std::string kClean = Manifest(Item(kPathA, kA) + Item(kPathB, kB));

// A problem as the JSON gives it: code, child of the root, entry (0: none).
using Found = std::tuple<std::string, int, int>;

// One row of the damage table. The constructor takes what every row needs, and the chained setters
// add the rarer settings by name. Each setter returns a reference to the temporary row, which is
// copied into the table before the temporary ends.
struct DamageCase {
  DamageCase(const char* w, std::string m, std::string p, std::vector<Found> e)
      : what(w), manifest(std::move(m)), payload(std::move(p)), expected(std::move(e)) {}
  DamageCase& StoredWith(unsigned c) { storedWith = c; return *this; }
  DamageCase& Length(std::uint32_t l) { length = l; return *this; }
  DamageCase& CutAt(std::size_t n) { cutAt = n; return *this; }
  DamageCase& Err(std::string piece) { errPiece = std::move(piece); return *this; }

  // Not only a label: the end of the test compares it with one case's text to make an exception,
  // so rewording that case changes the exit code expected from info.
  const char* what;
  std::string manifest;                    // code page 936 text
  std::string payload;                     // plain payload bytes
  std::vector<Found> expected;             // every problem verify must report
  unsigned storedWith = kPackageScramble;  // constant the package is stored with
  std::optional<std::uint32_t> length;     // length word other than the manifest's size
  std::optional<std::size_t> cutAt;        // file cut to this many bytes
  std::string errPiece;                    // part of standard error
};

class QzpkgVerify : public QzpkgTest {};

// Each package goes through verify twice, as JSON and as text, and the two reports must agree;
// info then reads the same file. An ASSERT that fails in one case ends the whole test, so the
// later cases are not run.
TEST_F(QzpkgVerify, EveryKindOfDamageIsNamedWithoutACrash) {
  // The mask wraps the sum back into one byte, and adding 11 hexadecimal modulo 256 can never give
  // the same constant again.
  const unsigned other = (kPackageScramble + 0x11) & 0xFF;
  // Where the damage is not in the sum, the sum is kept right so that no second problem hides the
  // point: LEN 3 at OFFSET 3 covers 04 05 61, hence HJY 00610504. LEN 4 at OFFSET 5 ends at 9,
  // past the 8 bytes there are. OFFSET 2147483000 leaves only 647 up to the signed limit, and the
  // payload area starts beyond 2017, so the position overflows. An empty payload at OFFSET 8 still
  // fits, as it ends exactly at the end.
  const std::vector<DamageCase> cases = {
      {"clean", kClean, kPayload, {}},
      {"a payload byte changed", kClean, std::string("\x01\x02\x03\x04\x05", 5) + "abd", {{"checksum", 2, 2}}},
      {"LEN past the end", Manifest(Item(kPathA, kA) + Item(kPathB, R"(FILE_FLAG="1" LEN="4" OFFSET="5" HJY="00636261")")),
       kPayload, {{"past-end", 2, 2}}},
      {"negative OFFSET", Manifest(Item(kPathA, kA) + Item(kPathB, R"(FILE_FLAG="1" LEN="3" OFFSET="-1" HJY="00636261")")),
       kPayload, {{"negative", 2, 2}}},
      {"negative LEN", Manifest(Item(kPathA, kA) + Item(kPathB, R"(FILE_FLAG="1" LEN="-3" OFFSET="5" HJY="00636261")")),
       kPayload, {{"negative", 2, 2}}},
      DamageCase("length word above 1000000", kClean, kPayload, {{"length", 0, 0}}).Length(1000001),
      // Exactly the limit is read: the file then ends inside the manifest
      // (its text stops at the filler's NUL), and the payloads lie past the end.
      DamageCase("length word of exactly 1000000", kClean, kPayload,
                 {{"manifest", 0, 0}, {"past-end", 2, 1}, {"past-end", 2, 2}})
          .Length(1000000),
      {"manifest not well formed", "<PACKAGE><GROUP NAME=\"RQ\">" + Item(kPathA, kA), kPayload, {{"manifest", 0, 0}}},
      DamageCase("wrong scramble constant", kClean, kPayload, {{"length", 0, 0}})
          .StoredWith(other)
          .Err("--scramble " + HexByte(other)),
      {"two entries for one unit path, letter case aside",
       Manifest(Item(kPathA, kA) + Item(kPathB, kB) + Item("d:\\ROOT\\FLASHDISK\\A.BIN", R"(FILE_FLAG="1" DELETE="1")"), "3"),
       kPayload, {{"duplicate", 2, 3}}},
      {"overlapping payloads",
       Manifest(Item(kPathA, kA) + Item(kPathB, R"(FILE_FLAG="1" LEN="3" OFFSET="3" HJY="00610504")")), kPayload,
       {{"overlap", 2, 2}}},
      {"a .. component", Manifest(Item("d:\\ROOT\\FlashDisk\\..\\..\\a.bin", kA) + Item(kPathB, kB)), kPayload,
       {{"dot-dot", 2, 1}}},
      {"characters Windows forbids", Manifest(Item("d:\\ROOT\\FlashDisk\\a|b?.bin", kA) + Item(kPathB, kB)), kPayload,
       {{"char", 2, 1}}},
      {"other drive letters", Manifest(Item("D:\\ROOT\\FlashDisk\\a.bin", kA) + Item("c:\\Windows\\b.bin", kB)), kPayload,
       {{"drive", 2, 1}, {"drive", 2, 2}}},
      {"CLASS not FILE", Manifest(Item(kPathA, kA) + Item(kPathB, kB) + Item(kPathB, kB, "DIR")), kPayload,
       {{"class", 2, 3}}},
      {"a group not named RQ",
       Manifest(Item(kPathA, kA) + Item(kPathB, kB), "2", "<GROUP NAME=\"rq\">" + Item(kPathB, kB) + "</GROUP>\r\n"),
       kPayload, {{"group", 3, 0}}},
      {"TOTAL not the number of entries", Manifest(Item(kPathA, kA) + Item(kPathB, kB), "3"), kPayload,
       {{"total", 0, 0}}},
      {"no TOTAL", Manifest(Item(kPathA, kA) + Item(kPathB, kB), ""), kPayload, {{"total", 0, 0}}},
      {"a second TOTAL", Manifest(Item(kPathA, kA) + Item(kPathB, kB), "2", "<TOTAL TOTAL=\"2\"/>\r\n"), kPayload,
       {{"total", 3, 0}}},
      {"HJY not hexadecimal", Manifest(Item(kPathA, kA) + Item(kPathB, R"(FILE_FLAG="1" LEN="3" OFFSET="5" HJY="63626g")")),
       kPayload, {{"hjy", 2, 2}, {"checksum", 2, 2}}},
      {"payload beyond signed 32-bit positions",
       Manifest(Item(kPathA, kA) + Item(kPathB, R"(FILE_FLAG="1" LEN="3" OFFSET="2147483000" HJY="00636261")")),
       kPayload, {{"range", 2, 2}}},
      DamageCase("file cut inside the manifest", kClean, kPayload, {{"manifest", 0, 0}, {"manifest", 0, 0}})
          .CutAt(kManifestAt + 20),
      {"simsun_bak.ttc is never installed",
       Manifest(Item(kPathA, kA) + Item("d:\\ROOT\\FlashDisk\\Windows\\simsun_bak.ttc", kB)), kPayload,
       {{"never-installed", 2, 2}}},
      {"no HJY", Manifest(Item(kPathA, kA) + Item(kPathB, kB) + Item("d:\\ROOT\\c.bin", R"(FILE_FLAG="1" LEN="0" OFFSET="8")"), "3"),
       kPayload, {{"attribute", 2, 3}}},
      DamageCase("empty file", "", "", {{"manifest", 0, 0}}).CutAt(0),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const DamageCase& c = cases[i];
    SCOPED_TRACE(c.what);
    fs::path qq = HandMade("QQ" + std::to_string(i), c.manifest, c.payload, c.storedWith, c.length);
    // The cut comes after the package is written, so its length word still promises the whole
    // manifest. A cut to 0 leaves a file without even that word.
    if (c.cutAt) fs::resize_file(qq, *c.cutAt);
    const int exitCode = c.expected.empty() ? 0 : 1;

    const auto json = Run({"verify", qq.string(), "--json"});
    // Has to stop the test, because parsing the output of a failed run would throw and bury the
    // exit code and messages shown here.
    ASSERT_EQ(json.exitCode, exitCode) << json.out << json.err;
    const Json j = Json::parse(json.out);
    EXPECT_EQ(j["ok"], c.expected.empty());
    std::vector<Found> found;
    std::vector<std::string> messages;
    for (const Json& p : j["problems"]) {
      // Problems of the whole package have null for child and entry. They are stored as 0, which
      // no real child or entry uses since both count from 1.
      found.emplace_back(p["code"], p["child"].is_null() ? 0 : p["child"].get<int>(),
                         p["entry"].is_null() ? 0 : p["entry"].get<int>());
      messages.push_back(p["message"]);
    }
    std::vector<Found> expected = c.expected;
    // Sorting both sides makes the order of reports irrelevant but keeps repeats: the file cut
    // inside the manifest must give two "manifest" problems, and one alone would fail.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << json.out;
    if (!c.errPiece.empty()) {
      EXPECT_NE(json.err.find(c.errPiece), std::string::npos) << json.err;
    }

    // The text: one line per problem, the same as the JSON says, naming the
    // entry by its number and FILE_PATH; then one summary line.
    const auto text = Run({"verify", qq.string()});
    EXPECT_EQ(text.exitCode, exitCode) << text.err;
    const std::vector<std::string> lines = qztest::Lines(text.out);
    // The extra line is the summary. The loop below indexes the lines by problem number, so a
    // wrong count has to end the test here.
    ASSERT_EQ(lines.size(), messages.size() + 1) << text.out;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      // Problems and text lines are paired by position, using the JSON's own order and not the
      // sorted copy, so both reports must list them in the same order.
      const Json& p = j["problems"][k];
      // A problem tied to no child names nothing by itself, so the text puts the package path in
      // front, while the JSON message comes without it.
      const std::string line = p["child"].is_null() ? qq.string() + ": " + messages[k] : messages[k];
      EXPECT_EQ(lines[k], line);
      if (!p["entry"].is_null()) {
        EXPECT_EQ(lines[k].rfind("entry " + std::to_string(p["entry"].get<int>()) + " \"" +
                                     p["file_path"].get<std::string>() + "\": ", 0),
                  0u)
            << lines[k];
      }
    }
    EXPECT_NE(lines.back().find(c.expected.empty() ? "no problems" : "problem"), std::string::npos) << lines.back();

    // info reads every one of them: exit 1 only when the unit refuses.
    const auto info = Run({"info", qq.string()});
    // Only a bad length word or an unreadable manifest makes info exit with 1; lints and damaged
    // payloads do not. The length word of exactly 1000000 is the exception: verify reports the
    // manifest because the file ends inside it, but the text up to the first NUL is well formed,
    // so info exits with 0.
    const bool refused = std::any_of(c.expected.begin(), c.expected.end(), [](const Found& f) {
      return std::get<0>(f) == "length" || (std::get<0>(f) == "manifest" && std::get<2>(f) == 0);
    }) && std::string(c.what) != "length word of exactly 1000000";
    EXPECT_EQ(info.exitCode, refused ? 1 : 0) << info.out << info.err;
  }
}

// The two kinds of refusal carry different messages, one for the length word and one for the
// manifest text, and both must be passed on as the unit words them.
TEST_F(QzpkgVerify, RefusalsShowTheUnitsOwnMessage) {
  auto r = Run({"verify", HandMade("QQ", kClean, kPayload, kPackageScramble, 1000001).string()});
  EXPECT_EQ(r.exitCode, 1);
  // The number after the colon is the length word in hexadecimal: f4241 is 1000001.
  EXPECT_NE(r.out.find("\xE8\xAF\xBB\xE9\x85\x8D\xE7\xBD\xAE\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x81"
                       "fdgdssadfds56759:f4241"),
            std::string::npos)
      << r.out;
  // The closing tag of "a" comes while "b" is still open, so the parser's own reason must be shown
  // along with the unit's message.
  r = Run({"info", HandMade("QQ2", "<a><b></a>", "").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("fdgds4565"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("does not match"), std::string::npos) << r.out;
}

TEST_F(QzpkgVerify, PayloadsAreSummedAcrossTheBufferAndHashed) {
  // Payloads larger than the 1 MiB buffer, at odd offsets, one inside
  // another's bytes range only by position (back to back), and a zero-length one.
  std::string big(3 * (1 << 20) + 7, '\0');
  // The low byte of i * 131 alone repeats every 256 bytes; mixing in i >> 11 makes neighbouring
  // stretches of 2048 bytes differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 11));
  const std::string small = "xyz";
  // The big payload has 3145735 bytes and starts at 3, so the second small one starts at 3145738.
  // Words are counted from each payload's own first byte, and the big one ends with 3 bytes over,
  // so sums taken from file alignment or cut at a buffer's edge would come out wrong.
  const std::string payload = small + big + small;
  const std::string items =
      Item("d:\\ROOT\\s1", "FILE_FLAG=\"1\" LEN=\"3\" OFFSET=\"0\" HJY=\"" + Hex8(WordSum(small)) + "\"") +
      Item("d:\\ROOT\\big", "FILE_FLAG=\"1\" LEN=\"" + std::to_string(big.size()) + "\" OFFSET=\"3\" HJY=\"" +
                                Hex8(WordSum(big)) + "\"") +
      Item("d:\\ROOT\\s2", "FILE_FLAG=\"1\" LEN=\"3\" OFFSET=\"" + std::to_string(3 + big.size()) + "\" HJY=\"" +
                               Hex8(WordSum(small)) + "\"") +
      Item("d:\\ROOT\\empty", "FILE_FLAG=\"1\" LEN=\"0\" OFFSET=\"0\" HJY=\"0\"");
  const fs::path qq = HandMade("QQ", Manifest(items, "4"), payload);
  const auto r = Run({"verify", qq.string(), "--json"});
  // Exit code 0 also shows that the empty payload, which shares OFFSET 0 with the first file, does
  // not count as an overlap.
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Json j = Json::parse(r.out);
  ASSERT_EQ(j["payloads"].size(), 4u);
  // The payloads are listed in manifest order, so index 1 is the big file and index 3 the empty
  // one, whose sum is zero written with eight digits.
  EXPECT_EQ(j["payloads"][1]["sum"], Hex8(WordSum(big)));
  EXPECT_EQ(j["payloads"][3]["sum"], "00000000");
  // SHA-256 of "xyz" and of nothing, as any SHA-256 gives them.
  EXPECT_EQ(j["payloads"][0]["sha256"], "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282");
  EXPECT_EQ(j["payloads"][3]["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Equal content must give equal hashes, so nothing may be carried over from the big payload read
  // between the two.
  EXPECT_EQ(j["payloads"][2]["sha256"], j["payloads"][0]["sha256"]);
}

// Exit code 2 is kept for a command that could not do its work, so scripts can tell it from 1, a
// problem found in the package.
TEST_F(QzpkgVerify, BadUsageAndUnreadableInputExit2) {
  const std::string good = HandMade("QQ", kClean, kPayload).string();
  // The option cases use a clean package, so only the option can be at fault: 256 is one more than
  // a byte holds, and "automatic" must not pass as "auto". A folder is refused as input just like
  // a file that does not exist.
  const std::vector<std::vector<std::string>> cases = {
      {"verify"},
      {"verify", (dir_ / "missing").string()},
      {"verify", dir_.string()},
      {"verify", good, "--scramble", "256"},
      {"verify", good, "--scramble", "automatic"},
      {"info", (dir_ / "missing").string()},
      {"info", good, "--bogus"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
  // Help that was asked for is a success and goes to standard output, unlike the usage errors
  // above, which leave it empty.
  for (const char* command : {"verify", "info"}) {
    const auto r = Run({command, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--scramble"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--json"), std::string::npos) << r.out;
  }
}

}  // namespace
