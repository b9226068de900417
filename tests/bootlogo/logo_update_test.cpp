// ResetLogo: the logo from a BMP on the card, by platform kind and mode, on
// unit images whose simulated storage keeps what it is given in hw/.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bmp_fixture.h"
#include "bootlogo/logo_update.h"
#include "platformlib/oslib.h"
#include "sim/resource_block.h"
#include "unit_fixture.h"

namespace fs = std::filesystem;

namespace {

// One colour everywhere.
constexpr qztest::Rgb kColour{0x12, 0x34, 0x56};

// With a single colour the expected bytes depend only on the number of pixels; these tests do not
// check the order of rows.
std::string Bmp24(int width, int height) { return qztest::Bmp24(width, height, kColour); }
std::string Pixels32(size_t count) { return qztest::Pixels32(count, kColour); }
std::string Pixels565(size_t count) { return qztest::Pixels565(count, kColour); }

// Writes the low byte first: 0x01020304 becomes 04 03 02 01. The string must already reach to at +
// 4, as nothing is appended.
void Put32(std::string& s, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Unit {
  qztest::TempUnit unit;
  // The ini text is complete before the TempUnit is built; Options is static because the object
  // does not exist yet at that point.
  explicit Unit(int width, int height, const std::string& more = "")
      : unit(Options(width, height, more)) {
    fs::create_directories(unit.Host("Data"));
  }
  // The extra text follows the [screen] section, so it has to open a section of its own, as
  // "[logo]\nset_logo = fail\n" does.
  static qztest::UnitOptions Options(int width, int height, const std::string& more) {
    qztest::UnitOptions o;
    o.unitIni = "[screen]\nwidth = " + std::to_string(width) + "\nheight = " +
                std::to_string(height) + "\n" + more;
    return o;
  }
  void PutBmp(const std::string& bytes) const { unit.Write(unit.Host("Data/logo.bmp"), bytes); }
  std::string Hw(const char* name) const { return unit.Read(unit.root() / "hw" / name); }
  bool HasHw(const char* name) const { return fs::exists(unit.root() / "hw" / name); }
  // The files \Data holds besides the BMP.
  std::string WorkFiles() const {
    // Each name is followed by a space, and no files give an empty string. Directory order is
    // unspecified, so comparing the result is reliable only for up to one file.
    std::string names;
    for (const auto& e : fs::directory_iterator(unit.Host("Data")))
      if (e.path().filename() != "logo.bmp") names += e.path().filename().string() + " ";
    return names;
  }
};

const char* kBmp = "\\Data\\logo.bmp";

TEST(ResetLogo, ByPlatformKindAndMode) {
  struct Case {
    const char* what;
    int kind;
    unsigned mode;
    int bmpWidth;         // the screen is 4 x 2
    // The results seen here are 0 for done, 3 for a picture or mode that is refused, and 1 for a
    // kind without a route. A 0 does not mean that something was stored: kind 2, and kind 1 in
    // mode 7, return it with no file.
    int result;
    const char* stored;   // hw/ file that must hold the picture, or ""
    bool raw565;          // the stored picture is RGB565 (else 0x00RRGGBB)
  } cases[] = {
      {"kind 0, mode 5", 0, 5, 4, 0, "logo.bin", false},
      {"kind 4, mode 5", 4, 5, 4, 0, "securestore_logo.bin", false},
      {"kind 0, smaller than the screen", 0, 5, 3, 3, "", false},
      {"kind 0, mode 4 is refused", 0, 4, 4, 3, "", false},
      {"kind 4, mode 7 is refused", 4, 7, 4, 3, "", false},
      {"kind 1, mode 5", 1, 5, 4, 0, "raw_logo.bin", true},
      {"kind 1, smaller is fine on the raw route", 1, 5, 3, 0, "raw_logo.bin", true},
      {"kind 1, mode 4", 1, 4, 4, 0, "raw_logo.bin", true},
      {"kind 1, mode 7 does nothing", 1, 7, 4, 0, "", true},
      {"kind 2 stores nowhere", 2, 5, 4, 0, "", true},
      {"kind 255 has no route", 255, 5, 4, 1, "", false},
      {"kind 3 has no route", 3, 5, 4, 1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unit u(4, 2);
    u.PutBmp(Bmp24(c.bmpWidth, 2));
    gPlatformKind = static_cast<unsigned char>(c.kind);
    EXPECT_EQ(ResetLogo(kBmp, c.mode), c.result);
    // The named file must hold the exact picture and the other two must not exist, so a logo sent
    // down the wrong route fails as well.
    for (const char* name : {"logo.bin", "securestore_logo.bin", "raw_logo.bin"}) {
      if (std::string(name) == c.stored) {
        // Counted from the BMP, not from the screen: a width of 3 gives 3 x 2 = 6 pixels, so the
        // raw route stores the small picture without padding.
        size_t pixels = static_cast<size_t>(c.bmpWidth) * 2;
        EXPECT_EQ(u.Hw(name), c.raw565 ? Pixels565(pixels) : Pixels32(pixels)) << name;
      } else {
        EXPECT_FALSE(u.HasHw(name)) << name;
      }
    }
    // Leftover files are checked only after success and for kinds without a route; the cases
    // refused with 3 are left out.
    if (c.result == 0 || c.kind > 5 || c.kind == 3) {
      EXPECT_EQ(u.WorkFiles(), "");
    }
  }
}

TEST(ResetLogo, KindFiveStoresOnlyAFullScreenPicture) {
  for (int width : {800, 640}) {
    SCOPED_TRACE(width);
    Unit u(800, 480);
    u.PutBmp(Bmp24(width, 480));
    gPlatformKind = 5;
    // At width 640 the raw data is 640 x 480 x 2 = 614,400 bytes. WriteLogoResource takes only
    // 768,000, and ResetLogo reports its refusal as 5.
    EXPECT_EQ(ResetLogo(kBmp, 5), width == 800 ? 0 : 5);
    EXPECT_EQ(u.WorkFiles(), "") << "temp.raw is deleted in both cases";
    std::string log = u.unit.DebugLog();
    EXPECT_NE(log.find("ResetLogo : \\Data\\logo.bmp \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ResetLogo: raw size=" + std::to_string(width * 480 * 2) + "! \r\n"),
              std::string::npos)
        << log;
    if (width == 800) {
      std::string block = u.Hw("dsk9.bin");
      auto entry = ce::sim::FindResource(
          std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()), 17);
      ASSERT_TRUE(entry);
      EXPECT_EQ(block.substr(entry->dataOffset, 768000), Pixels565(800 * 480));
    }
  }
}

TEST(ResetLogo, ModeThreeStoresTheChecksummedBlock) {
  // 300,000 bytes of pixels (longer than the block) and 100,000 (shorter).
  for (auto [width, height] : {std::pair{300, 250}, std::pair{250, 100}}) {
    SCOPED_TRACE(width);
    Unit u(width, height);
    u.PutBmp(Bmp24(width, height));
    gPlatformKind = 0;
    ASSERT_EQ(ResetLogo(kBmp, 3), 0);
    std::string block = u.Hw("logo.bin");
    // The block is 262,140 bytes of pixels followed by a checksum of 4 bytes.
    ASSERT_EQ(block.size(), 262144u);
    std::string pixels = Pixels32(static_cast<size_t>(width) * height);
    // Brings both pictures to the same length: the 300,000 bytes are cut, and the 100,000 are
    // filled up with 162,140 zero bytes.
    pixels.resize(262140, '\0');
    EXPECT_EQ(block.substr(0, 262140), pixels);
    std::uint32_t sum = 0;
    // Adds up 65,535 little-endian words, letting the sum wrap at 32 bits. The inner cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended.
    for (size_t i = 0; i < 262140; i += 4)
      sum += static_cast<std::uint32_t>(static_cast<unsigned char>(block[i])) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(block[i + 1])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(block[i + 2])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(block[i + 3])) << 24;
    std::string want(4, '\0');
    Put32(want, 0, sum);
    EXPECT_EQ(block.substr(262140), want);
    EXPECT_EQ(u.WorkFiles(), "");
  }
}

TEST(ResetLogo, StoreFailureKeepsTheWorkingFile) {
  Unit u(4, 2, "[logo]\nset_logo = fail\n");
  u.PutBmp(Bmp24(4, 2));
  gPlatformKind = 0;
  // The same code as for a failed resource write with kind 5, but there temp.raw is deleted, while
  // here the working file stays in \Data.
  EXPECT_EQ(ResetLogo(kBmp, 5), 5);
  EXPECT_EQ(u.WorkFiles(), "QZ01_Logo1.bin ");
}

TEST(UPgradeImage, HandsOnAtMostTwoMebibytes) {
  Unit u(4, 2);
  std::string big(3000000, '\0');
  // The period of 251 fits no power of two, so a lost or repeated block of 4096 bytes, for
  // example, shifts the pattern and shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  u.unit.Write(u.unit.Host("Data/big.bin"), big);
  gPlatformKind = 0;
  EXPECT_EQ(UPgradeImage("\\Data\\big.bin"), 1);
  // The excess is cut off without an error: the call returns 1, and the log line gives the full
  // file size of 3,000,000.
  EXPECT_EQ(u.Hw("logo.bin"), big.substr(0, 2097152));
  EXPECT_NE(u.unit.DebugLog().find("UPgradeImage: 3000000!\r\n"), std::string::npos);

  EXPECT_EQ(UPgradeImage("\\Data\\missing.bin"), 0);
  EXPECT_NE(u.unit.DebugLog().find("UPgradeImage: File open fail!\r\n"), std::string::npos);
}

TEST(VerifyLogoChecksum, IntactAndDamagedBlocks) {
  Unit u(4, 2);
  std::string block(262144, '\0');
  std::uint32_t sum = 0;
  for (size_t i = 0; i < 262140; i += 4) {
    // The product is cut to its low 32 bits, so the words look scattered and their sum wraps many
    // times; word 0 is 0 and the word at offset 4 is 0x78DDE6C4.
    std::uint32_t w = static_cast<std::uint32_t>(i * 2654435761u);
    Put32(block, i, w);
    sum += w;
  }
  Put32(block, 262140, sum);
  u.unit.Write(u.unit.Host("Data/block.bin"), block);
  EXPECT_EQ(VerifyLogoChecksum("\\Data\\block.bin"), 1);

  // Flips the lowest bit of the word at offset 1000, which changes the sum by one while the stored
  // checksum stays the same.
  block[1000] ^= 1;
  u.unit.Write(u.unit.Host("Data/block.bin"), block);
  EXPECT_EQ(VerifyLogoChecksum("\\Data\\block.bin"), 0);

  u.unit.Write(u.unit.Host("Data/short.bin"), "ab");
  EXPECT_EQ(VerifyLogoChecksum("\\Data\\short.bin"), 0) << "no whole last word";
  // A missing file gives the same 0 as a damaged one, so the result alone does not tell them
  // apart.
  EXPECT_EQ(VerifyLogoChecksum("\\Data\\missing.bin"), 0);
}

}  // namespace
