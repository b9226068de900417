// unitsim snapshot and report: every kind of change on a prepared image,
// as text and as JSON; message boxes as the layer writes them (Chinese,
// quotes, control characters); the debug log's lines; process ends; the
// stored logo; the refusals.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>

#include "bmp_fixture.h"
#include "ce/window.h"
#include "unitsim/report.h"
#include "unit_fixture.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;
using nlohmann::json;

// The call to setenv is what matters; the bool gives it a place to run. The initializer runs
// before the test bodies, so the variable is already set when a test here raises a message box.
const bool kNoScreen = [] { return ::setenv("UNIT_SCREEN", "off", 1) == 0; }();

RunResult Unitsim(const std::vector<std::string>& args) {
  return RunProgram(Program("unitsim"), {}, 20s, args);
}

// Creates missing parent folders, so cases can name deep paths directly. The temporary stream
// closes the file within the statement, so a unitsim run after Put sees all the bytes.
void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Takes away or gives back the write bits of owner, group and others together. Turning it off adds
// all three, whatever the file had before.
void ReadOnly(const fs::path& p, bool on) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  on ? fs::perm_options::remove : fs::perm_options::add);
}

// A unit image this process need not point at.
UnitOptions Image(const std::string& unitIni = "") {
  UnitOptions o;
  o.unitIni = unitIni;
  o.setRoot = false;
  return o;
}

json ReportJson(const TempUnit& unit, int wantExit = 0) {
  RunResult r = Unitsim({"report", unit.root().string(), "--json"});
  EXPECT_EQ(r.exitCode, wantExit) << r.err;
  try {
    return json::parse(r.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out;
    // An empty object lets the caller go on: looking up a group in it gives null, so the caller's
    // own checks fail and show what was expected.
    return json::object();
  }
}

void Snapshot(const TempUnit& unit) {
  RunResult r = Unitsim({"snapshot", unit.root().string()});
  // ASSERT leaves just this helper, not the calling test. After a failed snapshot the test goes
  // on, and the failures that follow may be mere consequences.
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// ---- every kind of change ----------------------------------------------------------------

struct ChangeCase {
  const char* name;
  std::function<void(const fs::path& fsDir)> before;  // the image as the snapshot sees it
  std::function<void(const fs::path& fsDir)> change;  // what the "boot" did
  json want;              // the expected fs changes, group -> entries (other groups empty)
  const char* inText;     // a piece of the text report ("" none)
};

TEST(UnitsimReport, ListsEveryKindOfChangeAndNothingElse) {
  const std::string ten = "0123456789";
  // In json's braces, a list whose items are all pairs starting with a string becomes an object,
  // and other lists become arrays: {"set", {"read-only"}} is a key with a one-element array. The
  // extra braces round an entry make its group an array. Empty arrays are written json::array(),
  // since empty braces do not give one.
  const std::vector<ChangeCase> cases = {
      {"file added", nullptr, [](const fs::path& f) { Put(f / "FlashDisk/new.dll", "12345"); },
       {{"added", {{{"path", "\\FlashDisk\\new.dll"}, {"size", 5}, {"attributes", {"archive"}}}}}},
       "added (1):\n    \\FlashDisk\\new.dll  (5 bytes)"},
      {"replaced, size changed", [&](const fs::path& f) { Put(f / "FlashDisk/app.exe", ten); },
       [](const fs::path& f) { Put(f / "FlashDisk/app.exe", "012345678901"); },
       {{"replaced",
         {{{"path", "\\FlashDisk\\app.exe"}, {"old_size", 10}, {"new_size", 12},
           {"attributes_set", json::array()}, {"attributes_cleared", json::array()}}}}},
       "\\FlashDisk\\app.exe  (10 -> 12 bytes)"},
      {"replaced, same size, other content", [&](const fs::path& f) { Put(f / "FlashDisk/app.exe", ten); },
       [](const fs::path& f) { Put(f / "FlashDisk/app.exe", "0123456780"); },
       {{"replaced",
         {{{"path", "\\FlashDisk\\app.exe"}, {"old_size", 10}, {"new_size", 10},
           {"attributes_set", json::array()}, {"attributes_cleared", json::array()}}}}},
       "(10 bytes, same size, other content)"},
      {"rewritten with the same bytes: not listed", [&](const fs::path& f) { Put(f / "FlashDisk/app.exe", ten); },
       [&](const fs::path& f) {
         // Removing first makes it a new file with a new time, so it takes a comparison of the
         // contents to find it unchanged.
         fs::remove(f / "FlashDisk/app.exe");
         Put(f / "FlashDisk/app.exe", ten);
       },
       json::object(), "File system (fs/): no changes"},
      {"deleted", [&](const fs::path& f) { Put(f / "FlashDisk/old.txt", ten); },
       [](const fs::path& f) { fs::remove(f / "FlashDisk/old.txt"); },
       {{"deleted", {{{"path", "\\FlashDisk\\old.txt"}, {"size", 10}}}}}, "deleted (1):\n    \\FlashDisk\\old.txt  (10 bytes)"},
      {"read-only set", [&](const fs::path& f) { Put(f / "DATA/a.ini", ten); },
       [](const fs::path& f) { ReadOnly(f / "DATA/a.ini", true); },
       {{"attributes_changed",
         {{{"path", "\\DATA\\a.ini"}, {"folder", false}, {"set", {"read-only"}}, {"cleared", json::array()}}}}},
       "\\DATA\\a.ini  (read-only set)"},
      {"read-only cleared",
       [&](const fs::path& f) {
         Put(f / "DATA/a.ini", ten);
         ReadOnly(f / "DATA/a.ini", true);
       },
       [](const fs::path& f) { ReadOnly(f / "DATA/a.ini", false); },
       {{"attributes_changed",
         {{{"path", "\\DATA\\a.ini"}, {"folder", false}, {"set", json::array()}, {"cleared", {"read-only"}}}}}},
       "\\DATA\\a.ini  (read-only cleared)"},
      {"replaced and made read-only at once", [&](const fs::path& f) { Put(f / "FlashDisk/FBoot/Checksum.txt", "1"); },
       [](const fs::path& f) {
         Put(f / "FlashDisk/FBoot/Checksum.txt", "22");
         // Done after Put, since an ordinary user cannot open a read-only file for writing. The
         // file is wanted in one group, with the new attribute named inside its replaced entry and
         // not again under attributes_changed.
         ReadOnly(f / "FlashDisk/FBoot/Checksum.txt", true);
       },
       {{"replaced",
         {{{"path", "\\FlashDisk\\FBoot\\Checksum.txt"}, {"old_size", 1}, {"new_size", 2},
           {"attributes_set", {"read-only"}}, {"attributes_cleared", json::array()}}}}},
       "(1 -> 2 bytes, read-only set)"},
      {"empty folder added", nullptr, [](const fs::path& f) { fs::create_directories(f / "FlashDisk/NewDir"); },
       {{"folders_added", {{{"path", "\\FlashDisk\\NewDir"}, {"attributes", json::array()}}}}},
       "folders added (1):\n    \\FlashDisk\\NewDir\n"},
      {"folder removed with its file", [&](const fs::path& f) { Put(f / "FlashDisk/OLD/x.bin", ten); },
       [](const fs::path& f) { fs::remove_all(f / "FlashDisk/OLD"); },
       {{"deleted", {{{"path", "\\FlashDisk\\OLD\\x.bin"}, {"size", 10}}}},
        {"folders_removed", {{{"path", "\\FlashDisk\\OLD"}}}}},
       "folders removed (1):\n    \\FlashDisk\\OLD\n"},
      {"only the letter case changed: the same file to the unit",
       [&](const fs::path& f) { Put(f / "FlashDisk/FBoot/FSTD.DLL", ten); },
       [&](const fs::path& f) { fs::rename(f / "FlashDisk/FBoot/FSTD.DLL", f / "FlashDisk/FBoot/fstd.dll"); },
       json::object(), "File system (fs/): no changes"},
      {"a file became a folder", [&](const fs::path& f) { Put(f / "DATA/BAK", ten); },
       [](const fs::path& f) {
         // The file has to go first, because create_directories cannot make a folder where a file
         // stands. The path is then wanted twice, as a deleted file and as an added folder.
         fs::remove(f / "DATA/BAK");
         fs::create_directories(f / "DATA/BAK");
       },
       {{"deleted", {{{"path", "\\DATA\\BAK"}, {"size", 10}}}},
        {"folders_added", {{{"path", "\\DATA\\BAK"}, {"attributes", json::array()}}}}},
       ""},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Image());
    // A file nobody touches: never listed.
    Put(unit.fs() / "DATA/keep.ini", "keep");
    if (c.before) c.before(unit.fs());
    Snapshot(unit);
    c.change(unit.fs());

    json report = ReportJson(unit);
    // All six groups start out empty and the case fills in its own, so the comparison also fails
    // when a change turns up in a group where it does not belong.
    json want = {{"added", json::array()},         {"replaced", json::array()},
                 {"deleted", json::array()},       {"attributes_changed", json::array()},
                 {"folders_added", json::array()}, {"folders_removed", json::array()}};
    for (auto& [group, entries] : c.want.items()) want[group] = entries;
    EXPECT_EQ(report["fs"], want) << report["fs"].dump(1);

    RunResult text = Unitsim({"report", unit.root().string()});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    if (*c.inText) {
      EXPECT_NE(text.out.find(c.inText), std::string::npos) << text.out;
    }
    EXPECT_EQ(text.out.find("keep.ini"), std::string::npos) << text.out;
  }
}

TEST(UnitsimReport, ChangesOfHwFilesAreListedToo) {
  TempUnit unit(Image());
  Snapshot(unit);
  // With an empty unit.ini the unit is of kind 1 with an 800x480 screen, so this file is the place
  // of its logo and would need 768,000 bytes.
  Put(unit.root() / "hw/raw_logo.bin", "abc");
  json report = ReportJson(unit, 1);  // 3 bytes cannot be the logo: an image fault
  ASSERT_EQ(report["hw"]["added"].size(), 1u) << report.dump(1);
  EXPECT_EQ(report["hw"]["added"][0]["path"], "hw/raw_logo.bin");
  EXPECT_EQ(report["hw"]["added"][0]["size"], 3);
  EXPECT_EQ(report["logo"]["status"], "broken");
  EXPECT_NE(report["logo"]["reason"].get<std::string>().find("3 bytes do not match the screen 800x480"),
            std::string::npos);
}

// A later snapshot takes over the hash of a file whose host status is the
// one recorded, and reads again every file whose status moved on, whatever
// its size and times say, and every file changed too shortly before the
// first snapshot for its status time to be trusted.
TEST(UnitsimReport, ALaterSnapshotReadsAgainEveryFileWhoseStatusMovedOn) {
  TempUnit unit(Image());
  const fs::path f = unit.fs();
  for (const char* name : {"kept", "rewritten", "replaced"}) Put(f / name, std::string(4, name[0]));
  std::this_thread::sleep_for(300ms);  // their status times lie well before the snapshot
  Put(f / "fresh", "ffff");            // this one's does not
  unitsim::Snapshot before;
  ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), before), "");
  for (unitsim::EntryState& e : before.fs) e.hash ^= 1;  // marks what is taken over

  // In place, the same size, the modification time put back.
  const auto rewrittenTime = fs::last_write_time(f / "rewritten");
  Put(f / "rewritten", "RRRR");
  fs::last_write_time(f / "rewritten", rewrittenTime);
  // Replaced by another file of the same size and modification time.
  Put(f / "other", "PPPP");
  fs::last_write_time(f / "other", fs::last_write_time(f / "replaced"));
  fs::rename(f / "other", f / "replaced");

  unitsim::Snapshot now;
  ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), now, &before), "");
  std::map<std::string, std::uint64_t> was, is;
  for (const unitsim::EntryState& e : before.fs) was[e.path] = e.hash;
  for (const unitsim::EntryState& e : now.fs) is[e.path] = e.hash;
  auto read = [&](const char* name) {
    std::uint64_t hash = 0;
    EXPECT_EQ(unitsim::ContentHash(f / name, hash), "");
    return hash;
  };
  EXPECT_EQ(is["\\kept"], was["\\kept"]) << "unchanged: taken over, not read";
  for (const char* name : {"rewritten", "replaced", "fresh"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("\\") + name;
    EXPECT_NE(is[path], was[path]);
    EXPECT_EQ(is[path], read(name)) << "read again";
  }
}

// The snapshot a report compares against reads only the files the
// comparison looks into: those the earlier snapshot has, under any letter
// case, as files of the same size whose status moved on. A file the boot
// made, or whose size changed, is told without reading it.
TEST(UnitsimReport, TheReportsSnapshotReadsOnlyWhatTheComparisonNeeds) {
  TempUnit unit(Image());
  const fs::path f = unit.fs();
  for (const char* name : {"kept", "grown", "same size", "Case", "gone"}) Put(f / name, "abcd");
  std::this_thread::sleep_for(300ms);  // their status times lie well before the snapshot
  unitsim::Snapshot before;
  ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), before), "");
  for (unitsim::EntryState& e : before.fs) e.hash ^= 1;  // marks what is taken over

  Put(f / "grown", "abcde");
  Put(f / "same size", "ABCD");
  fs::rename(f / "Case", f / "case");
  fs::remove(f / "gone");
  Put(f / "new", "abcd");
  unitsim::Snapshot now;
  ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), now, &before, unitsim::Hashing::kForComparison), "");

  struct Want {
    const char* path;
    bool hashed;
    bool takenOver;  // the earlier snapshot's (marked) hash
  };
  const Want wants[] = {
      {"\\kept", true, true},        {"\\grown", false, false}, {"\\same size", true, false},
      {"\\case", true, false},       {"\\new", false, false},
  };
  std::map<std::string, const unitsim::EntryState*> is;
  for (const unitsim::EntryState& e : now.fs) is[e.path] = &e;
  std::map<std::string, std::uint64_t> was;
  for (const unitsim::EntryState& e : before.fs) was[unitsim::FoldedPath(e.path)] = e.hash;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.path);
    ASSERT_TRUE(is.count(w.path));
    const unitsim::EntryState& e = *is[w.path];
    EXPECT_EQ(e.hashed, w.hashed);
    if (!w.hashed) continue;
    if (w.takenOver) {
      EXPECT_EQ(e.hash, was[unitsim::FoldedPath(w.path)]);
    } else {
      std::uint64_t hash = 0;
      ASSERT_EQ(unitsim::ContentHash(f / std::string(w.path + 1), hash), "");
      EXPECT_EQ(e.hash, hash) << "read";
    }
  }
  // Kept, it still says which files were not read.
  ASSERT_EQ(unitsim::SaveSnapshot(unit.root(), now), "");
  unitsim::Snapshot loaded;
  bool missing = true;
  ASSERT_EQ(unitsim::LoadSnapshot(unit.root(), loaded, missing), "");
  for (const unitsim::EntryState& e : loaded.fs) {
    if (is.count(e.path)) {
      EXPECT_EQ(e.hashed, is[e.path]->hashed) << e.path;
    }
  }

  // What the report makes of it.
  before.fs.clear();
  ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), before), "");  // unmarked, as a boot leaves it
  ASSERT_EQ(unitsim::SaveSnapshot(unit.root(), before), "");
  Put(f / "same size", "abcd");  // back to the bytes of the first snapshot: a change from this one
  Put(f / "new", "abcde");
  json report = ReportJson(unit);
  ASSERT_EQ(report["fs"]["replaced"].size(), 2u) << report["fs"].dump(1);
  EXPECT_EQ(report["fs"]["replaced"][0]["path"], "\\new");
  EXPECT_EQ(report["fs"]["replaced"][1]["path"], "\\same size");
}

// A large file is hashed in pieces, several at once: a change in any piece
// shows, the snapshot's hash is ContentHash's, and a snapshot of an earlier
// unitsim (one word after the other) is still compared against with its own
// hash.
TEST(UnitsimReport, PiecesOfALargeFileAndSnapshotsOfEarlierVersionsCompare) {
  TempUnit unit(Image());
  const fs::path f = unit.fs();
  std::string big(9 << 20, 'x');  // three pieces, the last one short
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
  Put(f / "big", big);
  Put(f / "small", "abcd");
  std::uint64_t whole = 0, other = 0;
  ASSERT_EQ(unitsim::ContentHash(f / "big", whole), "");
  for (size_t at : {size_t{17}, size_t{(4 << 20) + 3}, big.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = big;
    changed[at] ^= 1;
    Put(f / "big2", changed);
    ASSERT_EQ(unitsim::ContentHash(f / "big2", other), "");
    EXPECT_NE(other, whole);
  }
  fs::remove(f / "big2");
  // The same hash of the same bytes given in any pieces, of any length.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4 << 20}, size_t{(4 << 20) + 1}, big.size()}) {
    SCOPED_TRACE(size);
    Put(f / "part", big.substr(0, size));
    std::uint64_t want = 0;
    ASSERT_EQ(unitsim::ContentHash(f / "part", want), "");
    unitsim::StreamHash stream;
    const auto* bytes = reinterpret_cast<const unsigned char*>(big.data());
    for (size_t at = 0, step = 1; at < size; at += step, step = step * 7 % 1000003 + 1)
      stream.Add(bytes + at, std::min(step, size - at));
    EXPECT_EQ(stream.Finish(), want);
  }
  fs::remove(f / "part");
  unitsim::Snapshot s;
  ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), s), "");
  EXPECT_EQ(s.hashVersion, unitsim::kHashVersion);
  for (const unitsim::EntryState& e : s.fs) {
    if (e.path == "\\big") {
      EXPECT_EQ(e.hash, whole);
    }
  }

  // The same image as an earlier unitsim kept it.
  ASSERT_EQ(unitsim::SaveSnapshot(unit.root(), s), "");
  const fs::path file = unit.root() / unitsim::kSnapshotFile;
  json j = json::parse(std::ifstream(file));
  j["format"] = "unitsim snapshot 1";
  for (json& e : j["fs"]) {
    if (e.value("folder", false)) continue;
    std::uint64_t h = 0;
    ASSERT_EQ(unitsim::ContentHash(f / e["path"].get<std::string>().substr(1), h, 1), "");
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    e["hash"] = hex;
    e.erase("status");  // no status: every file is read again
  }
  std::ofstream(file, std::ios::trunc) << j.dump(1);
  big[5] ^= 1;
  Put(f / "big", big);
  json report = ReportJson(unit);
  ASSERT_EQ(report["fs"]["replaced"].size(), 1u) << report["fs"].dump(1);
  EXPECT_EQ(report["fs"]["replaced"][0]["path"], "\\big");
}

// The hashes of large files taken after the snapshot (while a boot runs)
// are of the bytes the files held at the snapshot: a file renamed over the
// name, or removed, leaves them; a write into the file leaves no hash, and
// the report then finds the file replaced. A file whose hash was never
// taken, and which did not change, is not reported.
TEST(UnitsimReport, LargeFilesHashedAfterTheSnapshotHoldTheBytesOfThen) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> meanwhile;  // between the snapshot and the hashing
    bool hashed;                                           // the hash is put in
    const char* reported;                                  // "replaced", "deleted" or "" (not listed)
  };
  const std::string big(5 << 20, 'b');
  const std::vector<Case> cases = {
      {"untouched", nullptr, true, ""},
      {"another file renamed over it",
       [&](const fs::path& f) {
         Put(f.parent_path() / "other", std::string(big.size(), 'o'));
         fs::rename(f.parent_path() / "other", f);
       },
       true, "replaced"},
      {"removed", [](const fs::path& f) { fs::remove(f); }, true, "deleted"},
      {"written into",
       [](const fs::path& f) {
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(7);
         io.put('W');
       },
       false, "replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit(Image());
    const fs::path file = unit.fs() / "DATA/MAPDATA/big.dat";
    Put(file, big);
    Put(unit.fs() / "small", "abcd");
    std::this_thread::sleep_for(100ms);  // written well before the snapshot: its hash can wait
    std::uint64_t then = 0;
    ASSERT_EQ(unitsim::ContentHash(file, then), "");

    unitsim::Snapshot s;
    unitsim::DeferredHashes later;
    ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), s, nullptr, unitsim::Hashing::kEvery, &later), "");
    ASSERT_EQ(later.files.size(), 1u);  // the small one is read at once
    auto entry = [&]() -> const unitsim::EntryState* {
      for (const unitsim::EntryState& e : s.fs)
        if (e.path == "\\DATA\\MAPDATA\\big.dat") return &e;
      return nullptr;
    };
    ASSERT_NE(entry(), nullptr);
    EXPECT_FALSE(entry()->hashed);
    if (c.meanwhile) c.meanwhile(file);
    later.Take();
    later.PutInto(s);
    EXPECT_EQ(entry()->hashed, c.hashed);
    if (c.hashed) {
      EXPECT_EQ(entry()->hash, then);
    }

    ASSERT_EQ(unitsim::SaveSnapshot(unit.root(), s), "");
    json report = ReportJson(unit);
    for (const char* group : {"replaced", "deleted"}) {
      const bool listed = report["fs"][group].size() == 1 &&
                          report["fs"][group][0]["path"] == "\\DATA\\MAPDATA\\big.dat";
      EXPECT_EQ(listed, std::string(c.reported) == group) << group << ": " << report["fs"].dump(1);
    }
    EXPECT_TRUE(report["fs"]["added"].empty()) << report["fs"].dump(1);
  }

  // A file written just before the snapshot is read at once: a write
  // after it might not move its time on.
  {
    TempUnit fresh(Image());
    Put(fresh.fs() / "big.dat", big);
    unitsim::Snapshot s;
    unitsim::DeferredHashes later;
    ASSERT_EQ(unitsim::TakeSnapshot(fresh.root(), s, nullptr, unitsim::Hashing::kEvery, &later), "");
    EXPECT_TRUE(later.files.empty());
  }

  // A snapshot kept before the hashes were put in: the file, unchanged, is
  // not listed; written into, it is.
  TempUnit unit(Image());
  const fs::path file = unit.fs() / "big.dat";
  Put(file, big);
  std::this_thread::sleep_for(300ms);  // its status time lies well before the snapshot
  unitsim::Snapshot s;
  unitsim::DeferredHashes later;
  ASSERT_EQ(unitsim::TakeSnapshot(unit.root(), s, nullptr, unitsim::Hashing::kEvery, &later), "");
  ASSERT_EQ(unitsim::SaveSnapshot(unit.root(), s), "");
  EXPECT_TRUE(ReportJson(unit)["fs"]["replaced"].empty());
  std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).put('W');
  json report = ReportJson(unit);
  ASSERT_EQ(report["fs"]["replaced"].size(), 1u) << report["fs"].dump(1);
  EXPECT_EQ(report["fs"]["replaced"][0]["path"], "\\big.dat");
}

// The comparison alone, on entries as a snapshot holds them.
TEST(UnitsimReport, CompareEntriesMatchesPathsWithoutRegardToCase) {
  auto file = [](std::string p, std::uint64_t size, std::uint64_t hash, std::uint32_t attrs = 0x20) {
    return unitsim::EntryState{std::move(p), false, size, attrs, hash};
  };
  std::vector<unitsim::EntryState> before = {file("\\A\\Ä.txt", 1, 7), file("\\b", 2, 8)};
  // The first file differs just in the case of its letters, the non-ASCII Ä included, and must
  // count as unchanged. The second keeps its size of 2 while its hash goes from 8 to 9, which must
  // give one replacement and not a deletion with an addition.
  std::vector<unitsim::EntryState> after = {file("\\a\\ä.TXT", 1, 7), file("\\B", 2, 9)};
  std::vector<unitsim::FsChange> changes = unitsim::CompareEntries(before, after);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, unitsim::FsChange::Kind::kReplaced);
  EXPECT_EQ(changes[0].path, "\\B");  // named as it is now
}

// ---- message boxes -----------------------------------------------------------------------

struct BoxCase {
  const char* name;
  std::u16string caption;
  std::u16string text;
  unsigned type;
  const char* wantCaption;  // UTF-8
  const char* wantText;
  const char* icon;
  const char* buttons;
  int answer;               // what a run without a terminal answers: the default button
};

TEST(UnitsimReport, MessageBoxTextsAreDecodedAsWritten) {
  // Keep \x01 at the end of its literal: a hex escape takes in every hex digit that follows it.
  // The answers 1 and 6 are OK and Yes, the first button of their sets.
  const std::vector<BoxCase> cases = {
      {"plain", u"Instar", u"Update complete,Please restart", ce::MB_OK, "Instar",
       "Update complete,Please restart", "none", "ok", 1},
      {"Chinese", u"QZ_LAUNCHER", u"正在准备启动升级程序....", ce::MB_OK | ce::MB_ICONEXCLAMATION, "QZ_LAUNCHER",
       "正在准备启动升级程序....", "exclamation", "ok", 1},
      {"escaped quotes and backslashes", u"say \"hi\"", u"C:\\path \"x\" \\\\", ce::MB_OK | ce::MB_ICONSTOP,
       "say \"hi\"", "C:\\path \"x\" \\\\", "stop", "ok", 1},
      {"line breaks, tab and a control character", u"T", u"a\r\nb\tc\x01", ce::MB_YESNO | ce::MB_ICONQUESTION, "T",
       "a\r\nb\tc\x01", "question", "yesno", 6},
      {"the code-like texts", u"Instar", u"123: file not open !error: sdrwerwef7870 ", ce::MB_OK, "Instar",
       "123: file not open !error: sdrwerwef7870 ", "none", "ok", 1},
      {"empty text", u"", u"", ce::MB_OK | ce::MB_ICONINFORMATION, "", "", "information", "ok", 1},
  };
  TempUnit unit;  // this process writes its ui.log
  // This box comes before the snapshot and must be missing from the report. MessageBoxW takes the
  // text first and the caption second, the reverse of the order in BoxCase.
  ce::MessageBoxW(nullptr, u"before the snapshot", u"old", ce::MB_OK);
  Snapshot(unit);
  for (const BoxCase& c : cases) ce::MessageBoxW(nullptr, c.text.c_str(), c.caption.c_str(), c.type);

  json report = ReportJson(unit);
  const json& boxes = report["message_boxes"];
  // Stops here on a wrong count, because an index past the end of a const json array is not
  // checked. The loop also relies on the report keeping the order in which the boxes were raised.
  ASSERT_EQ(boxes.size(), cases.size()) << boxes.dump(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const BoxCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boxes[i]["caption"], c.wantCaption);
    EXPECT_EQ(boxes[i]["text"], c.wantText);
    EXPECT_EQ(boxes[i]["icon"], c.icon);
    EXPECT_EQ(boxes[i]["buttons"], c.buttons);
    EXPECT_EQ(boxes[i]["answer"], c.answer);
    EXPECT_EQ(boxes[i]["pid"], ::getpid());
  }
  RunResult text = Unitsim({"report", unit.root().string()});
  // The text form escapes quotes and backslashes again, and the literal here escapes them once
  // more for C++: the caption appears in the output as "say \"hi\"". A box with just OK has no
  // buttons named, while the next check wants yesno spelled out.
  EXPECT_NE(text.out.find("\"say \\\"hi\\\"\": \"C:\\\\path \\\"x\\\" \\\\\\\\\" (icon stop), answered OK"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\"a\\r\\nb\\tc\\x01\" (icon question, buttons yesno), answered Yes"), std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("before the snapshot"), std::string::npos);
}

TEST(UnitsimReport, AnswersPairWithTheirBoxes) {
  // Two boxes with the text A are open at once, in different programs. The answer at 103 must go
  // to QZ_LAUNCHER's box although Instar's was shown first, so the text alone cannot pair them.
  // The dialog line is no message box and the last line has no closing quote; neither gives an
  // entry.
  const std::string log =
      "     100 Instar[7] messagebox \"Instar\" \"A\" icon none shown\n"
      "     101 QZ_LAUNCHER[5] messagebox \"L\" \"A\" icon stop shown\n"
      "     102 Instar[7] dialog 102 shown\n"
      "     103 QZ_LAUNCHER[5] messagebox \"L\" \"A\" answered 1\n"
      "     104 Instar[7] messagebox \"Instar\" \"B\" icon none buttons okcancel shown\n"
      "     105 Instar[7] messagebox \"Instar\" \"B\" answered 2\n"
      "     106 Instar[7] messagebox \"Instar\" \"broken\n";
  std::vector<unitsim::MessageBoxSeen> boxes = unitsim::ReadMessageBoxes(log);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].program, "Instar");
  EXPECT_EQ(boxes[0].text, "A");
  EXPECT_FALSE(boxes[0].answer) << "Instar's A was never answered";
  EXPECT_EQ(boxes[1].program, "QZ_LAUNCHER");
  EXPECT_EQ(boxes[1].pid, 5);
  EXPECT_EQ(boxes[1].answer, 1);
  EXPECT_EQ(boxes[2].buttons, "okcancel");
  EXPECT_EQ(boxes[2].answer, 2);
}

TEST(UnitsimReport, MalformedQuotedTextsAreRefused) {
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"no opening quote", "abc\""},
      {"no closing quote", "\"abc"},
      {"escape at the end", "\"abc\\"},
      {"unknown escape", "\"a\\qb\""},
      {"short hex escape", "\"a\\x4\""},
      {"hex escape without digits", "\"a\\xZZ\""},
  };
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    std::string_view in = text;
    std::string out;
    EXPECT_FALSE(unitsim::UnquoteUiText(in, out));
  }
  // On success the view is moved past the closing quote, so a caller can go on reading the same
  // log line. Here \x41 gives A, the two backslashes give one, and the space before rest is kept.
  std::string_view in = "\"\\x41\\\\\" rest";
  std::string out;
  ASSERT_TRUE(unitsim::UnquoteUiText(in, out));
  EXPECT_EQ(out, "A\\");
  EXPECT_EQ(in, " rest");
}

// ---- the debug log and the processes ------------------------------------------------------

TEST(UnitsimReport, DebugLogLinesSinceTheSnapshot) {
  TempUnit unit(Image());
  Put(unit.run() / "debug.log", "one\r\ntwo\r\n");
  Snapshot(unit);
  {
    std::ofstream f(unit.run() / "debug.log", std::ios::app | std::ios::binary);
    // Three lines join the two from before, five in all: one ends in \n\r, one in \r\n, and the
    // last has no line end but still counts.
    f << "AutoInstallLauncher: lpszFilePath = x\n\rthree\r\nno end";
  }
  json report = ReportJson(unit);
  EXPECT_EQ(report["debug_log"]["path"], (unit.root() / "run/debug.log").string());
  EXPECT_EQ(report["debug_log"]["lines"], 5);
  EXPECT_EQ(report["debug_log"]["lines_since_snapshot"], 3);

  // A log started afresh after the snapshot: all of it is new, and said so.
  Put(unit.run() / "debug.log", "x\n");
  // The log had 10 bytes at the snapshot and now has 2. The old length can no longer mark where
  // the new part starts, so its one line counts as new and a note says why.
  report = ReportJson(unit);
  EXPECT_EQ(report["debug_log"]["lines_since_snapshot"], 1);
  ASSERT_EQ(report["notes"].size(), 1u);
  EXPECT_NE(report["notes"][0].get<std::string>().find("run/debug.log is shorter than at the snapshot"),
            std::string::npos);
}

TEST(UnitsimReport, CountLinesTakesEveryLineEnd) {
  // Two different characters in a row, \r\n or \n\r, are one line end, but \n\n is two. A last
  // piece without a line end counts as a line, and empty text has none.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0}, {"a", 1}, {"a\r\n", 1}, {"a\n\rb\n\r", 2}, {"a\r\nb", 2}, {"\n\n", 2},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(unitsim::CountLines(text), lines) << text;
}

TEST(UnitsimReport, ProcessEndsFromTheBootsRecord) {
  TempUnit unit(Image());
  Put(unit.run() / "processes.log", "Instar 3 exit 0\n");
  Snapshot(unit);
  {
    std::ofstream f(unit.run() / "processes.log", std::ios::app | std::ios::binary);
    // The last line of a process gives its state, while it keeps the place of its first: Instar 13
    // is running, then ended with -1, and is listed between the other two. Launcher shell has a
    // space in its name, so a name cannot be cut at the first space.
    f << "QZ_LAUNCHER 12 running\n"
         "Instar 13 running\n"
         "Launcher shell 14 killed\n"
         "Instar 13 exit -1\n"
         "what is this\n"
         "Instar x exit 0\n";
  }
  json report = ReportJson(unit);
  json want = json::parse(R"([
    {"program": "QZ_LAUNCHER", "pid": 12, "state": "running"},
    {"program": "Instar", "pid": 13, "state": "exit", "code": -1},
    {"program": "Launcher shell", "pid": 14, "state": "killed"}])");
  EXPECT_EQ(report["processes"], want);
  ASSERT_EQ(report["notes"].size(), 2u) << report["notes"].dump();
  EXPECT_NE(report["notes"][0].get<std::string>().find("run/processes.log:6: not understood"), std::string::npos)
      << report["notes"][0];
  EXPECT_NE(report["notes"][1].get<std::string>().find("run/processes.log:7:"), std::string::npos);

  RunResult text = Unitsim({"report", unit.root().string()});
  EXPECT_NE(text.out.find("  Instar[13] ended with exit code -1\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Launcher shell[14] killed\n"), std::string::npos) << text.out;

  // Without the record, nothing is said about processes.
  fs::remove(unit.run() / "processes.log");
  report = ReportJson(unit);
  // A missing record gives null, not an empty array, and the text form leaves the whole section
  // out.
  EXPECT_TRUE(report["processes"].is_null());
  text = Unitsim({"report", unit.root().string()});
  EXPECT_EQ(text.out.find("Processes"), std::string::npos) << text.out;
}

// ---- the logo ----------------------------------------------------------------------------

TEST(UnitsimReport, DrawsTheStoredLogoAndSaysWhetherTheBootStoredIt) {
  TempUnit unit(Image("[screen]\nwidth = 4\nheight = 2\n"));
  Snapshot(unit);
  json report = ReportJson(unit);
  EXPECT_EQ(report["logo"]["status"], "none");
  RunResult text = Unitsim({"report", unit.root().string()});
  EXPECT_NE(text.out.find("Boot logo: no logo stored (platform kind 1: nothing stored yet"), std::string::npos)
      << text.out;

  // 4 x 2 = 8 pixels of two bytes fit the screen exactly. They are stored after the snapshot, so
  // changed must be true.
  Put(unit.root() / "hw/raw_logo.bin", Pixels565(8, {0xF8, 0, 0}));
  fs::path png = unit.root() / "shown.png";
  RunResult r = Unitsim({"report", unit.root().string(), "--json", "--png", png.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  report = json::parse(r.out);
  EXPECT_EQ(report["logo"]["status"], "drawn");
  EXPECT_EQ(report["logo"]["kind"], 1);
  EXPECT_EQ(report["logo"]["changed"], true);
  EXPECT_EQ(report["logo"]["png"], png.string());
  // libpng's simplified reader needs a zeroed structure with the version set before the first
  // call. Beginning the read is enough to learn the size; as the read is not finished here,
  // png_image_free has to release what it holds.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(image.height, 2u);
  png_image_free(&image);

  // The default place, and "unchanged" after a new snapshot.
  Snapshot(unit);
  // Without --png the picture goes to run/logo.png. The logo is still drawn, but the new snapshot
  // already contains it, so changed is false.
  report = ReportJson(unit);
  EXPECT_EQ(report["logo"]["png"], (unit.root() / "run/logo.png").string());
  EXPECT_EQ(report["logo"]["changed"], false);
  EXPECT_TRUE(fs::exists(unit.root() / "run/logo.png"));
}

TEST(UnitsimReport, KindWithoutLogoStorage) {
  TempUnit unit(Image("[platform]\ntext = A5\n"));
  Snapshot(unit);
  RunResult r = Unitsim({"report", unit.root().string()});
  // For a report, a platform that stores no logo is a normal state and the exit code is 0; unitsim
  // logo ends with 1 for the same platform.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Boot logo: no logo stored (platform kind 2 keeps no logo"), std::string::npos) << r.out;
}

// ---- refusals ----------------------------------------------------------------------------

TEST(UnitsimReport, RefusesWithoutASnapshotOrAnImage) {
  TempUnit unit(Image());
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    int exitCode;
    std::string inErr;
  };
  const std::string dir = unit.root().string();
  // The cases share one unit and their order matters: the first needs an image without a snapshot,
  // and the next two leave their snapshot.json behind. The damaged one has a format entry but
  // nothing else; the other is valid JSON but no object.
  const std::vector<Case> cases = {
      {"no snapshot", [] {}, {"report", dir}, 2, "run unitsim snapshot " + dir + " (or boot) first"},
      {"damaged snapshot", [&] { Put(unit.run() / "snapshot.json", "{\"format\": \"unitsim snapshot 1\"}"); },
       {"report", dir}, 2, "damaged snapshot"},
      {"not a snapshot", [&] { Put(unit.run() / "snapshot.json", "[1, 2]"); }, {"report", dir}, 2,
       "not a snapshot of this unitsim"},
      {"not an image", [] {}, {"report", (unit.root() / "fs").string()}, 2, "not a unit image (no fs/ folder)"},
      {"snapshot of no image", [] {}, {"snapshot", (unit.root() / "hw").string()}, 2, "not a unit image"},
      {"no folder given", [] {}, {"report"}, 2, "DIR is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    RunResult r = Unitsim(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    // A refusal must print nothing to standard output, so a program reading the JSON from there
    // does not take an error for a report.
    EXPECT_EQ(r.out, "");
  }
}

TEST(UnitsimReport, BrokenUnitIniStillReportsTheChanges) {
  TempUnit unit(Image());
  Snapshot(unit);
  Put(unit.fs() / "DATA/new.ini", "n");
  // Written after the snapshot, so the report is the first run to meet it. The bad value is in the
  // second line, hence unit.ini:2 in the message. The fault goes to the error output with exit
  // code 2, while the list of changes is still printed.
  Put(unit.root() / "unit.ini", "[platform]\ncbn1 = maybe\n");
  RunResult r = Unitsim({"report", unit.root().string()});
  EXPECT_EQ(r.exitCode, 2);  // a broken image
  EXPECT_NE(r.out.find("\\DATA\\new.ini"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("unit.ini:2: bad value \"maybe\""), std::string::npos) << r.err;
}

}  // namespace
