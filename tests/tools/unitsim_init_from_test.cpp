// unitsim init --from: an image whose file system starts as a copy of a
// folder, read-only where a list says, booted like any other; and the
// refusals, which make nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "unitsim_support.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

class InitFrom : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qz-initfrom-XXXXXX";
    dir_ = mkdtemp(tmpl);
    SimUnit::PutFile(dir_ / "disks/FlashDisk/APP/Nav.EXE", "old navigation");
    SimUnit::PutFile(dir_ / "disks/FlashDisk/APP/maps.dat", "maps");
    SimUnit::PutFile(dir_ / "disks/DATA/F_INI/a.ini", "[a]");
    fs::create_directories(dir_ / "disks/DATA/empty");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static bool Writable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
  }
  fs::path dir_;
};

TEST_F(InitFrom, CopiesTheFoldersWithTheListedFilesReadOnlyAndBootsOverThem) {
  // The copy on the PC is read-only where the unit's file is not: the list
  // alone decides.
  fs::permissions(dir_ / "disks/DATA/F_INI/a.ini", fs::perms::owner_write, fs::perm_options::remove);
  SimUnit::PutFile(dir_ / "ro.txt", "# what the unit keeps read-only\n\\FLASHDISK\\app\\nav.exe\r\n\n  \\FlashDisk\\APP\\maps.dat  \n");
  const fs::path image = dir_ / "unit";
  RunResult r = SimUnit::Unitsim({"init", image.string(), "--from", (dir_ / "disks").string(), "--read-only",
                                  (dir_ / "ro.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("3 files (21 bytes) copied from " + (dir_ / "disks").string() + ", 2 of them read-only"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(SimUnit::Get(image / "fs/FlashDisk/APP/Nav.EXE"), "old navigation");
  EXPECT_FALSE(Writable(image / "fs/FlashDisk/APP/Nav.EXE"));
  EXPECT_FALSE(Writable(image / "fs/FlashDisk/APP/maps.dat"));
  EXPECT_TRUE(Writable(image / "fs/DATA/F_INI/a.ini"));
  EXPECT_TRUE(fs::is_directory(image / "fs/DATA/empty"));
  EXPECT_TRUE(fs::is_directory(image / "fs/Storage Card/QZGPSINSTALL"));
  EXPECT_EQ(SimUnit::Unitsim({"check", image.string()}).exitCode, 0);

  // A package that replaces the read-only file installs as on a unit.
  SimUnit::PutFile(dir_ / "tree/FlashDisk/APP/Nav.EXE", "new navigation");
  r = RunProgram(Program("qzpkg"), {}, 60s, {"build", (dir_ / "tree").string(), "-o", (dir_ / "QQ").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = SimUnit::Unitsim({"card", image.string(), "--package", (dir_ / "QQ").string(), "--auto"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = SimUnit::Unitsim({"boot", image.string(), "--yes", "--json", "--quiet", "--time-scale", "0.05", "--timeout", "20"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // (The name's letter case after a replace is the updater's own test.)
  fs::path nav;
  for (const auto& e : fs::directory_iterator(image / "fs/FlashDisk/APP"))
    if (e.path().filename() != "maps.dat") nav = e.path();
  EXPECT_EQ(SimUnit::Get(nav), "new navigation");
  EXPECT_FALSE(Writable(nav));  // the updater makes it read-only again
}

TEST_F(InitFrom, RefusalsMakeNothing) {
  SimUnit::PutFile(dir_ / "missing.txt", "\\FlashDisk\\APP\\Nav.EXE\n\\FlashDisk\\APP\\gone.exe\n");
  fs::create_directories(dir_ / "linked/FlashDisk");
  fs::create_symlink("/etc/passwd", dir_ / "linked/FlashDisk/passwd");
  const std::string disks = (dir_ / "disks").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--from", (dir_ / "nowhere").string()}, "--from " + (dir_ / "nowhere").string() + ": does not exist"},
      {{"--from", (dir_ / "missing.txt").string()}, ": not a folder"},
      {{"--from", (dir_ / "linked").string()}, "passwd is a symbolic link"},
      {{"--from", disks, "--read-only", (dir_ / "missing.txt").string()},
       "missing.txt:2: \\FlashDisk\\APP\\gone.exe: no such file in " + disks},
      {{"--read-only", (dir_ / "missing.txt").string()}, "--read-only needs --from"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"init", (dir_ / "unit").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = SimUnit::Unitsim(args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "unit")) << c.message;
  }
  // An image inside the folder it copies would copy itself.
  const RunResult r = SimUnit::Unitsim({"init", (dir_ / "disks/unit").string(), "--from", disks});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("holds the image folder"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "disks/unit"));
}

}  // namespace
