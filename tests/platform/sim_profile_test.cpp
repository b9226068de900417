// The unit profile: unit.ini parsing, its errors, defaults, the cache and
// FormatProfile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/image.h"
#include "sim/profile.h"
#include "unit_fixture.h"

using ce::host::ImageError;
using ce::sim::FormatProfile;
using ce::sim::ParseProfile;
using ce::sim::Profile;

namespace {

// The message of the error ParseProfile throws, or "" when it parses.
std::string ErrorOf(const std::string& text) {
  // Only ImageError is turned into text; another exception type passes through and fails the
  // calling test. A successful parse drops the Profile, so tests that need its values parse again.
  try {
    ParseProfile(text, "unit.ini");
  } catch (const ImageError& e) {
    return e.what();
  }
  return "";
}

TEST(Profile, EmptyFileIsTheDefaultUnit) {
  Profile p = ParseProfile("", "unit.ini");
  // Equality alone would still hold if a default were changed in Profile itself, so the literal
  // values below pin the platform text, the screen size and the switches.
  EXPECT_EQ(p, Profile{});
  EXPECT_EQ(p.platformText, "A4");
  EXPECT_EQ(p.screenWidth, 800);
  EXPECT_EQ(p.screenHeight, 480);
  EXPECT_TRUE(p.cbn1Present && p.platformInfoOk && p.utl0Present && p.mapSysconfigOk &&
              p.dmaBufferOk && p.mapMemoryOk && p.reserveOk && p.ttw1Present && p.adv1Present);
  EXPECT_TRUE(p.shellPresent && p.shellClosesOnRequest);
}

TEST(Profile, EveryKeyIsRead) {
  // Upper-case names and values, blanks, CRLF, a byte order mark, comments
  // and indented lines are all ordinary.
  Profile p = ParseProfile(
      "\xEF\xBB\xBF; a unit\r\n"
      "[Platform]\r\n"
      "  TEXT = pa02-A6 ; inline comment\r\n"
      "cbn1 = ABSENT\r\n"
      "platform_info=fail\n"
      "utl0 = absent\n"
      "map_sysconfig = fail\n"
      "\tdma_buffer = fail\n"
      "map_memory = fail\n"
      "reserve = fail\n"
      "ttw1 = absent\n"
      "adv1 = absent\n"
      "# another comment\n"
      "[sysconfig]\n"
      "product_type = QZ-PA02\n"
      "map_code = M=1;2\n"
      "device_name = Navigator \xE5\xAF\xBC\xE8\x88\xAA\n"
      "[screen]\n"
      "width = 1024\n"
      "height = 0600\n"
      "[Shell]\n"
      "present = No\n"
      "close_request = IGNORE\n",
      "unit.ini");
  // Switch values ignore case, but free text keeps it: "pa02-A6" is stored as written.
  Profile want;
  want.platformText = "pa02-A6";
  want.cbn1Present = want.platformInfoOk = want.utl0Present = want.mapSysconfigOk = false;
  want.dmaBufferOk = want.mapMemoryOk = want.reserveOk = want.ttw1Present = want.adv1Present =
      false;
  want.productType = "QZ-PA02";
  // Only the first '=' splits key from value, and a ';' starts a comment only after a blank. So
  // "M=1;2" stays whole, while " ; inline comment" after the platform text is cut off together
  // with its blank.
  want.mapCode = "M=1;2";
  want.deviceName = "Navigator \xE5\xAF\xBC\xE8\x88\xAA";
  want.screenWidth = 1024;
  // "0600" is read as decimal 600; taken as octal it would be 384.
  want.screenHeight = 600;
  want.shellPresent = false;
  want.shellClosesOnRequest = false;
  EXPECT_EQ(p, want);
}

TEST(Profile, TextHexGivesExactBytes) {
  struct Case {
    std::string value;
    std::string bytes;
  };
  // Blanks may stand between pairs but are not required, so "5041 3031" equals "50 41 30 31". The
  // zero byte needs the explicit length 5, or the expected string would end after "A4". Bytes of
  // 20 at either end survive, unlike blanks around a plain value. An empty value gives an empty
  // text, not the default A4.
  const std::vector<Case> cases = {
      {"50 41 30 31", "PA01"},
      {"5041 3031", "PA01"},
      {"41 34 00 4D 54", std::string("A4\0MT", 5)},
      {"20 61 34 20", " a4 "},
      {"", ""},
  };
  for (const Case& c : cases) {
    Profile p = ParseProfile("[platform]\ntext_hex = " + c.value + "\n", "unit.ini");
    EXPECT_EQ(p.platformText, c.bytes) << c.value;
  }
}

TEST(Profile, FaultsNameTheLine) {
  struct Case {
    const char* text;
    // Compared in full, so any change to a key list, a section list or a limit has to be made here
    // as well.
    const char* message;  // the whole message
  };
  const std::vector<Case> cases = {
      {"[platform]\ncbn1 = maybe\n",
       "unit.ini:2: bad value \"maybe\" for cbn1 (allowed: present, absent)"},
      {"[platform]\n\nreserve = yes\n",
       "unit.ini:3: bad value \"yes\" for reserve (allowed: ok, fail)"},
      {"; profile\n[platfrom]\n",
       "unit.ini:2: unknown section [platfrom] (sections: [platform], [sysconfig], [screen], [logo], [disks], [shell])"},
      {"[screen]\ndepth = 16\n",
       "unit.ini:2: unknown key \"depth\" in [screen] (keys: width, height)"},
      {"[platform]\ntext A4\n",
       "unit.ini:2: syntax error: \"text A4\" is not a [section], a key = value line or a ; "
       "comment"},
      {"[platform\ntext = A4\n",
       "unit.ini:1: syntax error: section header \"[platform\" has no closing ']'"},
      {"text = A4\n",
       "unit.ini:1: key \"text\" comes before any section (sections: [platform], [sysconfig], "
       "[screen], [logo], [disks], [shell])"},
      {"[screen]\nwidth = 640\nwidth = 800\n",
       "unit.ini:3: key width is given twice (first on line 2)"},
      {"[platform]\ntext = A4\n[screen]\n[platform]\ntext_hex = 41 34\n",
       "unit.ini:5: text_hex and text (line 2) both set the platform text; give one of them"},
      {"[platform]\n= A4\n", "unit.ini:2: a key name is missing before '='"},
      {"[platform]\ntext_hex = 5 0\n",
       "unit.ini:2: bad value \"5 0\" for text_hex (allowed: bytes as pairs of hex digits, e.g. 50 "
       "41 30 31)"},
      {"[platform]\ntext_hex = 504\n",
       "unit.ini:2: bad value \"504\" for text_hex (allowed: bytes as pairs of hex digits, e.g. 50 "
       "41 30 31)"},
      {"[platform]\ntext_hex = 0x50\n",
       "unit.ini:2: bad value \"0x50\" for text_hex (allowed: bytes as pairs of hex digits, e.g. "
       "50 41 30 31)"},
      {"[platform]\ntext = 0123456789012345678901234567890123456789012345678\n",
       "unit.ini:2: bad value for text: 49 bytes (allowed: at most 48)"},
      {"[screen]\nwidth = 0\n",
       "unit.ini:2: bad value \"0\" for width (allowed: a whole number from 1 to 8192)"},
      {"[screen]\nheight = 8193\n",
       "unit.ini:2: bad value \"8193\" for height (allowed: a whole number from 1 to 8192)"},
      {"[screen]\nwidth = 800px\n",
       "unit.ini:2: bad value \"800px\" for width (allowed: a whole number from 1 to 8192)"},
      {"[screen]\nwidth = -800\n",
       "unit.ini:2: bad value \"-800\" for width (allowed: a whole number from 1 to 8192)"},
      {"[screen]\nwidth =\n",
       "unit.ini:2: bad value \"\" for width (allowed: a whole number from 1 to 8192)"},
      {"[sysconfig]\nproduct_type = \xFF\xFE\n",
       "unit.ini:2: bad value for product_type (allowed: UTF-8 text)"},
      {"[sysconfig]\ndevice_name = 0123456789012345678901234567890123456789012345678901234567890123\n",
       "unit.ini:2: bad value for device_name: 64 characters (allowed: at most 63)"},
      // The first fault counts, whether the parser or the checks find it.
      {"[platform]\nnonsense\ncbn1 = maybe\n",
       "unit.ini:2: syntax error: \"nonsense\" is not a [section], a key = value line or a ; "
       "comment"},
      {"[platform]\ncbn1 = maybe\nnonsense\n",
       "unit.ini:2: bad value \"maybe\" for cbn1 (allowed: present, absent)"},
      {"[shell]\npresent = absent\n",
       "unit.ini:2: bad value \"absent\" for present (allowed: yes, no)"},
      {"[shell]\nclose_request = quit\n",
       "unit.ini:2: bad value \"quit\" for close_request (allowed: close, ignore)"},
      {"[shell]\nclose = yes\n",
       "unit.ini:2: unknown key \"close\" in [shell] (keys: present, close_request)"},
      {"[screen]\n[colour]\nwidth = x\n",
       "unit.ini:2: unknown section [colour] (sections: [platform], [sysconfig], [screen], [logo], [disks], [shell])"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

TEST(Profile, ZeroByteInALineIsRefused) {
  // The length is given because the literal holds a zero byte: 11 bytes for the section line, then
  // 8 for "text = A", 2 for the zero and the B, and 1 for the line end make 22. Built without it,
  // the string would stop at the A.
  std::string text("[platform]\ntext = A\0B\n", 22);
  // The value must be refused rather than cut short at the zero, and the message points to the key
  // that can express it.
  EXPECT_EQ(ErrorOf(text), "unit.ini:2: the line holds a zero byte (write such bytes with text_hex)");
}

TEST(Profile, LongLines) {
  // A comment of any length is fine; a key line beyond the parser's buffer
  // is refused with its line rather than split in two.
  std::string longComment = "; " + std::string(500, 'c') + "\n";
  // The width line follows the long comment, so an empty error also shows that the rest of the
  // comment was not taken for a line of its own.
  EXPECT_EQ(ErrorOf("[screen]\n" + longComment + "width = 640\n"), "");
  std::string longValue = "[sysconfig]\n\nmap_code = " + std::string(300, 'm') + "\n";
  std::string error = ErrorOf(longValue);
  EXPECT_EQ(error.rfind("unit.ini:3: the line is longer than ", 0), 0u) << error;
}

// The reader takes up to 199 bytes of a line, its end (LF, CRLF or none)
// not counted; a file read at that limit is written back in a form it reads
// again (the writer drops the blanks around '=' when they would not fit).
TEST(Profile, LinesAtTheLimitReadAndWriteBack) {
  // 63 characters of 3 bytes each give 189 bytes, which leaves room for 10 more on a line of 199.
  const std::string cjk63 = [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += "\xE5\xAF\xBC";  // 63 characters, 189 bytes
    return s;
  }();
  // The name goes into the failure trace, because the texts themselves are hard to tell apart when
  // printed.
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // "map_code= " is 10 bytes, and with the value's 189 makes 199, the last length that reads. A
  // second blank after '=' makes 200 and is refused. The blanks in front of the key are not
  // counted: without them the "198 bytes" line is 9 + 189, and it is expected to read.
  const std::vector<Case> cases = {
      {"199 bytes, LF", "[sysconfig]\nmap_code= " + cjk63 + "\n", true},
      {"199 bytes, CRLF", "[sysconfig]\r\nmap_code= " + cjk63 + "\r\n", true},
      {"199 bytes, no line end", "[sysconfig]\nmap_code= " + cjk63, true},
      {"198 bytes", "[sysconfig]\n  map_code=" + cjk63 + "\n", true},
      {"200 bytes", "[sysconfig]\nmap_code=  " + cjk63 + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = ErrorOf(c.text);
    if (!c.reads) {
      EXPECT_EQ(error, "unit.ini:2: the line is longer than 199 bytes");
      continue;
    }
    // Stops here if the text did not parse, since the next call would throw the same error out of
    // the test.
    ASSERT_EQ(error, "");
    const Profile p = ParseProfile(c.text, "unit.ini");
    EXPECT_EQ(p.mapCode, cjk63);
    // Written in the usual "map_code = " form the line would be 11 + 189 = 200 bytes, one too many
    // for the reader. Without the blanks around '=' it is 198.
    const std::string ini = FormatProfile(p);
    Profile back;
    ASSERT_NO_THROW(back = ParseProfile(ini, "unit.ini")) << ini;
    EXPECT_EQ(back, p);
    // Writing the profile a second time must give the identical text, so repeated read and write
    // cycles do not drift.
    EXPECT_EQ(FormatProfile(back), ini);
  }
}

TEST(Profile, GetProfileReadsTheImageAndForgetsItOnSetUnitRoot) {
  qztest::UnitOptions small;
  small.unitIni = "[screen]\nwidth = 320\nheight = 240\n";
  qztest::TempUnit first(small);
  // Held as a reference, not a copy, because the checks below are about the address and lifetime
  // of the cached object.
  const Profile& a = ce::sim::GetProfile();
  EXPECT_EQ(a.screenWidth, 320);
  // The same address on a second call shows that the profile is cached instead of being parsed
  // again.
  EXPECT_EQ(&ce::sim::GetProfile(), &a) << "read once";

  // Making a second unit while the first still exists moves the root, so the next GetProfile must
  // not return the cached 320 by 240 profile.
  qztest::TempUnit second;  // no unit.ini: defaults
  const Profile& b = ce::sim::GetProfile();
  EXPECT_EQ(b, Profile{});
  // Code may keep a reference across a change of root, so the cache must neither free nor
  // overwrite the old Profile.
  EXPECT_EQ(a.screenWidth, 320) << "an earlier reference stays valid";
}

TEST(Profile, GetProfileErrorNamesThePathAndLine) {
  qztest::UnitOptions bad;
  bad.unitIni = "[platform]\n\n\nadv1 = gone\n";
  qztest::TempUnit unit(bad);
  try {
    ce::sim::GetProfile();
    // Reached only when GetProfile does not throw. FAIL records the failure and returns from the
    // test.
    FAIL() << "a bad unit.ini was accepted";
  } catch (const ImageError& e) {
    // The message holds the resolved path, so the expected one is made canonical too; otherwise a
    // temporary folder behind a symbolic link would fail the comparison.
    EXPECT_EQ(std::string(e.what()),
              (std::filesystem::canonical(unit.root()) / "unit.ini").string() +
                  ":4: bad value \"gone\" for adv1 (allowed: present, absent)");
  }
  // Fixing the file and pointing at the image again reads it anew.
  unit.Write(unit.root() / "unit.ini", "[platform]\nadv1 = absent\n");
  // The root is the same folder as before, yet setting it again is enough to have the file read
  // afresh, even after a failed attempt.
  ce::host::SetUnitRoot(unit.root());
  EXPECT_FALSE(ce::sim::GetProfile().adv1Present);
}

TEST(Profile, FormatProfileRoundTrips) {
  // The vector gets its final size here and must not grow afterwards, because flipped is a
  // reference to one of its elements.
  std::vector<Profile> profiles(7);
  // [0]: the defaults.
  Profile& flipped = profiles[1];
  // This profile moves every platform switch away from its default, so a key that is not written
  // would come back as the default and break the equality.
  flipped.platformText = "PA01-MT";
  flipped.cbn1Present = flipped.platformInfoOk = flipped.utl0Present = false;
  flipped.mapSysconfigOk = flipped.dmaBufferOk = flipped.mapMemoryOk = false;
  flipped.reserveOk = flipped.ttw1Present = flipped.adv1Present = false;
  flipped.productType = "QZ \xE5\xAF\xBC";
  flipped.mapCode = std::string(127, 'M');
  // An empty name has to come back empty and not turn into the default "QZ Navigator".
  flipped.deviceName = "";
  // The largest and smallest screen sizes the parser accepts.
  flipped.screenWidth = 8192;
  flipped.screenHeight = 1;
  // In a plain text line the leading blank would be trimmed, so a value like this needs the hex
  // form to come back unchanged. The same goes for the blank and ';' below, where the reader would
  // see a comment and keep only "PA01".
  profiles[2].platformText = " A4";                                      // leading blank
  profiles[3].platformText = "PA01 ;x";                                  // comment mark
  profiles[4].platformText = std::string("A4\0MT", 5);                   // zero inside
  // 31 + 2 + 1 bytes, still under the limit of 48, ending in a byte that is not valid UTF-8.
  profiles[5].platformText = std::string(31, 'x') + "A4" + "\xFF";       // 34 bytes
  profiles[6].platformText = "";
  // Unlike the platform text, this key has no hex form, so the writer must produce a plain line
  // that reads back as ";x" and not as an empty value followed by a comment.
  profiles[6].deviceName = ";x";                                        // comment mark first
  // Without a blank before it the ';' belongs to the value, as with the map code in
  // EveryKeyIsRead.
  profiles[5].productType = "a;b";
  profiles[6].shellPresent = false;
  profiles[5].shellClosesOnRequest = false;
  for (const Profile& p : profiles) {
    std::string ini = FormatProfile(p);
    Profile back;
    // The text is printed on failure, because the line the writer got wrong is visible only there.
    ASSERT_NO_THROW(back = ParseProfile(ini, "unit.ini")) << ini;
    EXPECT_EQ(back, p) << ini;
  }
}

TEST(Profile, FormatProfileWritesEveryKeyWithItsDefault) {
  std::string ini = FormatProfile(Profile{});
  // Needles with a line break on both sides match whole lines only. The text_hex example has none,
  // because it cannot be a setting of its own here: the parser refuses a file that gives both text
  // and text_hex. The count of defaults below is exact, so a new key needs its comment and a new
  // total; the 15 are 10 for [platform], 3 for [sysconfig] and 2 for [screen].
  for (const char* line :
       {"\n[platform]\n", "\ntext = A4\n", "\ncbn1 = present\n", "\nplatform_info = ok\n",
        "\nutl0 = present\n", "\nmap_sysconfig = ok\n", "\ndma_buffer = ok\n",
        "\nmap_memory = ok\n", "\nreserve = ok\n", "\nttw1 = present\n", "\nadv1 = present\n",
        "\n[sysconfig]\n", "\nproduct_type = QZ-A4\n", "\nmap_code = MAP-0001\n",
        "\ndevice_name = QZ Navigator\n", "\n[screen]\n", "\nwidth = 800\n", "\nheight = 480\n",
        "\n[shell]\n", "\npresent = yes\n", "\nclose_request = close\n",
        "text_hex = 50 41 30 31"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << " missing from\n" << ini;
  // Each key is preceded by a comment that gives its default.
  EXPECT_EQ(qztest::CountOf(ini, "Default: "), 31);  // 15 + [logo] 3 + [disks] 11 + [shell] 2
  Profile odd;
  // The explicit length keeps the closing zero byte, which must appear as the last pair, 00, and
  // must not be dropped as a string end.
  odd.platformText = std::string("A4\0", 3);
  EXPECT_NE(FormatProfile(odd).find("\ntext_hex = 41 34 00\n"), std::string::npos);
}

}  // namespace
