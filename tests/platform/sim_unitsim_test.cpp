// unitsim, run as a program: init lays out an image that check and the
// platform layer accept; bad requests end with exit code 2, faulty images
// with 1 and the file and line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ce/device.h"
#include "core/image.h"
#include "sim/profile.h"
#include "unit_fixture.h"

namespace fs = std::filesystem;

namespace {

// Every call of Unitsim passes this limit anew, so a test that starts the program many times does
// not share one budget among the runs.
constexpr std::chrono::seconds kLimit(30);

// Each argument is its own string, so a value with a space such as "SD Card" needs no quoting.
qztest::RunResult Unitsim(const std::vector<std::string>& args) {
  return qztest::RunProgram(qztest::Program("unitsim"), {}, kLimit, args);
}

// An empty folder of its own, removed at the end.
struct Scratch {
  // mkdtemp replaces the X's in place, so it needs a writable string, and dir is set only once the
  // folder exists. A failure throws, because a gtest ASSERT cannot return from a constructor; the
  // destructor then does not run, so nothing is removed.
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "qzunitsim-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
  }
  // The error_code form reports a failed removal without throwing, as an exception leaving a
  // destructor would end the whole test program.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST(Unitsim, InitMakesAnImageThatChecksAndBoots) {
  Scratch s;
  fs::path image = s.dir / "unit";
  auto r = Unitsim({"init", image.string(), "--platform", "PA02", "--screen", "1024x600",
                    "--card-folder", "SD Card"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("made unit image"), std::string::npos) << r.out;
  for (const char* folder : {"fs/SD Card/QZGPSINSTALL", "fs/FlashDisk", "fs/DATA", "hw", "run"})
    EXPECT_TRUE(fs::is_directory(image / folder)) << folder;

  // The layer reads the image as init meant it.
  ce::host::SetUnitRoot(image);
  // Only the three values given to init are set; the other fields keep their defaults, as those
  // options were left out.
  ce::sim::Profile want;
  want.platformText = "PA02";
  want.screenWidth = 1024;
  want.screenHeight = 600;
  EXPECT_EQ(ce::sim::GetProfile(), want);
  EXPECT_EQ(ce::GetSystemMetrics(ce::SM_CXSCREEN), 1024);
  // Declared after the Scratch, so it is destroyed first, while the image folder still exists. The
  // reads below use host paths and do not depend on the unit root.
  qztest::TempUnit unit;  // (points the process elsewhere again)
  std::string reg;
  {
    std::ifstream in(image / "registry.reg");
    reg.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(reg.find("[HKEY_LOCAL_MACHINE\\System\\StorageManager\\Profiles\\SDMemory]"),
            std::string::npos)
      << reg;
  EXPECT_NE(reg.find("\"Folder\"=\"SD Card\""), std::string::npos) << reg;

  auto check = Unitsim({"check", image.string()});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
}

TEST(Unitsim, InitRefusesWhatItCannotDo) {
  Scratch s;
  fs::path used = s.dir / "used";
  // The folder needs a file in it, since the refusal is for one that is not empty.
  fs::create_directories(used);
  { std::ofstream(used / "keep.txt") << "mine"; }
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of standard error
  };
  // 49 letters are one over the limit of 48 bytes. "800x480x2" starts like a valid size, so text
  // left over after the height must be refused too.
  const std::vector<Case> cases = {
      {{"init", used.string()}, "exists and is not empty (use --force"},
      {{"init", (s.dir / "a").string(), "--screen", "800"}, "--screen \"800\": expected WIDTHxHEIGHT"},
      {{"init", (s.dir / "b").string(), "--screen", "0x480"}, "--screen \"0x480\""},
      {{"init", (s.dir / "c").string(), "--screen", "800x480x2"}, "--screen \"800x480x2\""},
      {{"init", (s.dir / "d").string(), "--card-folder", "SD\\Card"}, "not a folder name"},
      {{"init", (s.dir / "e").string(), "--platform", std::string(49, 'x')}, "at most 48 bytes"},
      {{"init"}, "DIR is required"},
      {{}, "A subcommand is required"},
      {{"init", (s.dir / "f").string(), "--colour", "red"}, "--colour"},
  };
  for (const Case& c : cases) {
    auto r = Unitsim(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A bad option has to be found before the target folder is created.
  EXPECT_FALSE(fs::exists(s.dir / "a")) << "nothing made on a refusal";
  EXPECT_FALSE(fs::exists(used / "unit.ini"));

  // --force writes into the used folder and keeps what was there.
  auto r = Unitsim({"init", used.string(), "--force"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(used / "keep.txt"));
  EXPECT_TRUE(fs::exists(used / "unit.ini"));
}

TEST(Unitsim, CheckNamesTheFaultyFileAndLine) {
  Scratch s;
  fs::path image = s.dir / "unit";
  ASSERT_EQ(Unitsim({"init", image.string()}).exitCode, 0);
  { std::ofstream(image / "unit.ini") << "[platform]\n\nttw1 = broken\n"; }
  auto r = Unitsim({"check", image.string()});
  EXPECT_EQ(r.exitCode, 2);
  // The message holds the resolved path, so the expected text goes through canonical too; the
  // temporary folder may be reached through a link.
  EXPECT_NE(r.err.find((fs::canonical(image) / "unit.ini").string() + ":3: bad value \"broken\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");

  auto missing = Unitsim({"check", (s.dir / "none").string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("no such folder"), std::string::npos) << missing.err;
}

TEST(Unitsim, HelpAndVersion) {
  auto help = Unitsim({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("init"), std::string::npos);
  EXPECT_NE(help.out.find("check"), std::string::npos);
  auto version = Unitsim({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(version.out.rfind("unitsim ", 0), 0u) << version.out;
}

}  // namespace
