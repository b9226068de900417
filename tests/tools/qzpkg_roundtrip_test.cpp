// qzpkg_roundtrip_test.cpp - a tree of a few hundred files built, verified,
// extracted and compared byte for byte; `info` listing exactly the entries
// given (text and JSON); verify's sums and SHA-256 against independent
// ones; a changed byte in a built package; --scramble auto.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <regex>

#include "qzpkg_fixture.h"

namespace {

using namespace qzpkgtest;
using Json = nlohmann::json;

// Files by path below the tree (UTF-8) and their bytes.
std::map<std::string, std::string> TreeFiles() {
  std::map<std::string, std::string> files;
  std::string big(5 * (1 << 20) + 3, '\0');  // several times the tool's buffer, odd length
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4093);
  files["FlashDisk/big.bin"] = big;
  files["FlashDisk/APP/empty.bin"] = "";
  files["FlashDisk/APP/one"] = "a";
  files["FlashDisk/APP/two"] = "ab";
  files["FlashDisk/APP/three"] = "abc";
  files["DATA/\xE4\xB8\xAD\xE6\x96\x87/\xE6\x95\xB0\xE6\x8D\xAE.ini"] = "[x]\r\n";             // DATA/中文/数据.ini
  files["FlashDisk/\xE7\xA8\x8B\xE5\xBA\x8F/\xE8\xAF\xB4\xE6\x98\x8E.txt"] = "\xD6\xD0";  // FlashDisk/程序/说明.txt
  files["FlashDisk/A & B/it's here.txt"] = "quoted";
  std::string deep = "FlashDisk";
  for (int d = 1; d <= 12; ++d) deep += "/d" + std::to_string(d);
  files[deep + "/Deep.TXT"] = "deep";
  for (int i = 0; i < 300; ++i) {
    std::string bytes(static_cast<std::size_t>((i * 37) % 3001), '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * (i + 1) + i);
    files["FlashDisk/Set" + std::to_string(i / 50) + "/File" + std::to_string(i) + ".bin"] = bytes;
  }
  return files;
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// FILE_PATH as the manifest writes it (attribute references decoded).
std::string FilePathOf(const std::string& treePath) { return "d:\\ROOT\\" + Backslashed(treePath); }

class QzpkgRoundTrip : public QzpkgTest {};

TEST_F(QzpkgRoundTrip, AFewHundredFilesBuiltVerifiedExtractedAndListed) {
  const auto files = TreeFiles();
  for (const auto& [path, bytes] : files) Write(fs::path("tree") / path, bytes);
  const fs::path qq = dir_ / "QQ";
  auto r = Run({"build", (dir_ / "tree").string(), "-o", qq.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  r = Run({"verify", qq.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The bytes checked as people read them (the exact count is in --json).
  std::size_t payloadBytes = 0;
  for (const auto& f : files) payloadBytes += f.second.size();
  const std::string head = qq.string() + ": no problems; " + std::to_string(files.size()) + " entries, " +
                           std::to_string(files.size()) + " of " + std::to_string(files.size()) + " payloads checked (";
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  std::smatch size;
  const std::string rest = r.out.substr(head.size());
  ASSERT_TRUE(std::regex_match(rest, size, std::regex(R"(([0-9]+\.[0-9]) (KiB|MiB)\)\n)"))) << r.out;
  const double unit = size[2] == "KiB" ? 1024.0 : 1024.0 * 1024.0;
  EXPECT_NEAR(std::stod(size[1]) * unit, static_cast<double>(payloadBytes), 0.05 * unit) << r.out;

  // info --json lists exactly the files given, as the unit will install them.
  r = Run({"info", qq.string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json info = Json::parse(r.out);
  EXPECT_EQ(info["total"]["value"], static_cast<int>(files.size()));
  EXPECT_EQ(info["counted"], static_cast<int>(files.size()));
  ASSERT_EQ(info["children"].size(), 2u);
  EXPECT_EQ(info["children"][0]["gives_total"], true);
  EXPECT_EQ(info["children"][1]["carried_out"], true);
  std::map<std::string, Json> listed;  // FILE_PATH -> entry
  for (const Json& e : info["children"][1]["entries"]) listed[e["file_path"]] = e;
  ASSERT_EQ(listed.size(), files.size());
  ASSERT_EQ(info["children"][1]["entries"].size(), files.size());
  std::set<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    ASSERT_EQ(listed.count(FilePathOf(path)), 1u);
    const Json& e = listed[FilePathOf(path)];
    EXPECT_EQ(e["kind"], "install file");
    EXPECT_EQ(e["unit_path"], "\\" + AsciiLower(Backslashed(path)));
    EXPECT_EQ(e["folder_path"], "\\" + Backslashed(path));
    EXPECT_EQ(e["len"], static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(e["hjy"], Hex8(WordSum(bytes)));
    EXPECT_TRUE(e["special"].is_null());
    ranges.emplace(e["offset"].get<std::int64_t>(), e["len"].get<std::int64_t>());
  }
  // Packed back to back from OFFSET 0.
  std::int64_t next = 0;
  for (const auto& [offset, len] : ranges) {
    EXPECT_EQ(offset, next);
    next = offset + len;
  }

  // The text says the same, one line per entry.
  r = Run({"info", qq.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = qztest::Lines(r.out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("  entry ", 0) == 0; }),
            static_cast<std::ptrdiff_t>(files.size()));
  for (const auto& [filePath, e] : listed) {
    char head[48];
    std::snprintf(head, sizeof head, "  entry %-4d %-13s  ", e["entry"].get<int>(), "install file");
    const std::string line = head + filePath + "  ->  " + e["unit_path"].get<std::string>() + "  LEN " +
                             std::to_string(e["len"].get<std::int64_t>()) + "  OFFSET " +
                             std::to_string(e["offset"].get<std::int64_t>()) + "  HJY " + e["hjy"].get<std::string>();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }

  // The manifest is read as the unit's own loader reads it: the same message.
  r = Run({"xml", qq.string(), "--offset", "2013", "--size", std::to_string(info["manifest"]["length"].get<int>())});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "message: " + info["manifest"]["message"].get<std::string>() + "\nwell-formed: yes\n");

  r = Run({"extract", qq.string(), "-C", (dir_ / "out").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out"))
    if (entry.is_regular_file()) ++count;
  EXPECT_EQ(count, files.size());
  for (const auto& [path, bytes] : files) EXPECT_TRUE(Read(dir_ / "out" / path) == bytes) << path;

  // verify --json: every payload's sum, and SHA-256 as sha256sum gives it.
  r = Run({"verify", qq.string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json verify = Json::parse(r.out);
  ASSERT_EQ(verify["payloads"].size(), files.size());
  std::map<std::string, Json> payloads;
  for (const Json& p : verify["payloads"]) payloads[p["file_path"]] = p;
  for (const std::string path : {"FlashDisk/big.bin", "FlashDisk/APP/empty.bin", "FlashDisk/APP/three"}) {
    const Json& p = payloads[FilePathOf(path)];
    EXPECT_EQ(p["sum"], Hex8(WordSum(files.at(path))));
    const auto sha = qztest::RunProgram("/usr/bin/sha256sum", {}, 60s, {(dir_ / "out" / path).string()});
    ASSERT_EQ(sha.exitCode, 0);
    EXPECT_EQ(p["sha256"], sha.out.substr(0, 64)) << path;
  }

  // One byte changed inside the large payload: that entry, and only it.
  const Json& big = payloads[FilePathOf("FlashDisk/big.bin")];
  {
    std::fstream f(qq, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(big["position"].get<std::int64_t>() + 3 * (1 << 20) + 1);
    f.put('\x42');
  }
  r = Run({"verify", qq.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto damaged = qztest::Lines(r.out);
  ASSERT_EQ(damaged.size(), 2u) << r.out;
  EXPECT_EQ(damaged[0].rfind("entry " + std::to_string(big["entry"].get<int>()) + " \"d:\\ROOT\\FlashDisk\\big.bin\": "
                             "checksum mismatch: HJY " + Hex8(WordSum(files.at("FlashDisk/big.bin"))),
                             0),
            0u)
      << damaged[0];
}

TEST_F(QzpkgRoundTrip, ScrambleAutoFindsAnotherConstant) {
  Write("tree/FlashDisk/a.dll", "0123456789");
  Write("tree/FlashDisk/b/c.txt", "xyz");
  const unsigned other = (kPackageScramble + 0x21) & 0xFF;
  const fs::path qq = dir_ / "QQ";
  ASSERT_EQ(Run({"build", (dir_ / "tree").string(), "-o", qq.string(), "--scramble", std::to_string(other)}).exitCode, 0);
  const std::string found =
      "scramble constant " + HexByte(other) + " found (the build's is " + HexByte(kPackageScramble) + ")";

  auto r = Run({"info", qq.string(), "--scramble", "auto"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(found), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("scramble constant " + HexByte(other) + " (found)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\flashdisk\\b\\c.txt"), std::string::npos) << r.out;

  // With --json the finding is in the data, and standard error stays quiet.
  r = Run({"verify", qq.string(), "--scramble", "auto", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.err, "");
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["scramble"]["value"], other);
  EXPECT_EQ(j["scramble"]["source"], "found");

  r = Run({"manifest", qq.string(), "--scramble", "auto"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("<TOTAL TOTAL=\"2\"/>"), std::string::npos) << r.out;
  r = Run({"extract", qq.string(), "--scramble", "auto", "-C", (dir_ / "out").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Read(dir_ / "out/FlashDisk/a.dll"), "0123456789");
  r = Run({"xml", qq.string(), "--offset", "2013", "--size", std::to_string(j["manifest"]["length"].get<int>()),
           "--scramble", "auto"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(found), std::string::npos) << r.err;

  // Without auto, the constant that fits is named.
  r = Run({"verify", qq.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--scramble " + HexByte(other)), std::string::npos) << r.err;

  // Nothing fits: zeros (every constant gives a length of 0 or above the
  // limit), and a file too short to be a package.
  const std::vector<std::pair<std::string, std::string>> none = {
      {std::string(5000, '\0'), "no scramble constant fits"},
      {std::string(100, '<'), "too few for a package"},
  };
  for (const auto& [bytes, piece] : none) {
    r = Run({"info", Write("none", bytes).string(), "--scramble", "auto"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
  }
}

}  // namespace
