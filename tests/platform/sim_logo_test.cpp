// The simulated logo storage: the [logo] and [disks] keys of unit.ini, the
// disks' answers, their refusals of badly sized buffers, and the DSK9:
// block that unitsim lays out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ce/device.h"
#include "ce/errors.h"
#include "core/image.h"
#include "sim/devices.h"
#include "sim/profile.h"
#include "sim/resource_block.h"
#include "unit_fixture.h"

using namespace ce;
using ce::sim::ParseProfile;
using ce::sim::Profile;

namespace {

// Control codes are matched by number. The refusals checked below all go through these four
// values, so a typo here would show up as a wrong answer from the device, not as a build error.
constexpr DWORD kQuerySecureStore = 0x00220FAC;
constexpr DWORD kSecureStoreSetLogo = 0x00221F58;
constexpr DWORD kReadLogo = 0x00071FC0;
// The trace check in Dsk9MovesTheBlockWholeOnly spells this code out as 0x00071FA0, so the two
// have to change together.
constexpr DWORD kWriteLogo = 0x00071FA0;

// Turns a parse into one comparable string: the exception's text, or "" when nothing is thrown.
// Only ImageError is caught; any other exception escapes and fails the test that called this. The
// name passed to ParseProfile becomes the prefix of the message.
std::string ErrorOf(const std::string& text) {
  try {
    ParseProfile(text, "unit.ini");
  } catch (const host::ImageError& e) {
    return e.what();
  }
  return "";
}

qztest::UnitOptions WithIni(const std::string& ini) {
  qztest::UnitOptions o;
  o.unitIni = ini;
  return o;
}

TEST(LogoProfile, Defaults) {
  Profile p;
  EXPECT_TRUE(p.setLogoOk && p.setRawLogoOk && p.secureStoreSetLogoOk);
  EXPECT_TRUE(p.dsk0Present && p.dsk1Present && p.dsk2Present && p.dsk3Present && p.dsk4Present);
  EXPECT_EQ(p.secureStoreDisk, 1);
  EXPECT_EQ(p.queryAnswer, 0);
  EXPECT_TRUE(p.dsk9Present && p.dsk9ReadOk && p.dsk9WriteOk);
  EXPECT_EQ(p.dsk9Chain, "16:65536 17:768000 18:65536");
  std::string ini = sim::FormatProfile(p);
  // Each needle carries the line breaks on both sides, so only a whole line matches. Without them
  // "set_logo = ok" would also be found inside "securestore_set_logo = ok".
  for (const char* line :
       {"\n[logo]\n", "\nset_logo = ok\n", "\nset_raw_logo = ok\n", "\nsecurestore_set_logo = ok\n",
        "\n[disks]\n", "\ndsk0 = present\n", "\ndsk4 = present\n", "\nsecure_store = 1\n",
        "\nquery_answer = 0\n", "\ndsk9 = present\n", "\ndsk9_read = ok\n", "\ndsk9_write = ok\n",
        "\ndsk9_chain = 16:65536 17:768000 18:65536\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line;
}

TEST(LogoProfile, KeysAreReadAndRoundTrip) {
  // Upper-case FAIL and NONE check that values ignore case. The chain mixes a hex capacity with a
  // comma as separator, both of which the parser accepts.
  Profile p = ParseProfile(
      "[logo]\nset_logo = FAIL\nset_raw_logo = fail\nsecurestore_set_logo = fail\n"
      "[disks]\ndsk0 = absent\ndsk3 = absent\nsecure_store = NONE\nquery_answer = -7\n"
      "dsk9 = absent\ndsk9_read = fail\ndsk9_write = fail\n"
      "dsk9_chain = 17:0x100000, 3:10\n",
      "unit.ini");
  Profile want;
  want.setLogoOk = want.setRawLogoOk = want.secureStoreSetLogoOk = false;
  want.dsk0Present = want.dsk3Present = false;
  want.secureStoreDisk = sim::kNoDisk;
  want.queryAnswer = -7;
  want.dsk9Present = want.dsk9ReadOk = want.dsk9WriteOk = false;
  // 0x100000 comes back as 1048576 and the comma is gone, but the entries keep their given order:
  // 17 stays ahead of 3.
  want.dsk9Chain = "17:1048576 3:10";  // kept in its plain form
  EXPECT_EQ(p, want);
  EXPECT_EQ(ParseProfile(sim::FormatProfile(p), "unit.ini"), p);
  // An empty chain is kept as the word none, not as an empty string. 4 is the highest disk number
  // accepted here; the next test has 5 refused.
  EXPECT_EQ(ParseProfile("[disks]\ndsk9_chain = none\nsecure_store = 4\n", "x").dsk9Chain, "none");
}

TEST(LogoProfile, BadValuesNameTheLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Whole messages are compared, so the line number, the quoted value and the list of allowed
  // values are all fixed. query_answer refuses 1 because that is TRUE, the secure store's own
  // answer. 2147483648 is one past the largest signed 32-bit number. A capacity of 4194304 equals
  // the whole block, yet data starts at 4096, which leaves at most 4190208 bytes. 99999999999 does
  // not fit 32 bits and is reported as a malformed entry, not as one that is too large for the
  // block.
  const std::vector<Case> cases = {
      {"[logo]\nset_logo = maybe\n",
       "unit.ini:2: bad value \"maybe\" for set_logo (allowed: ok, fail)"},
      {"[disks]\n\ndsk2 = gone\n",
       "unit.ini:3: bad value \"gone\" for dsk2 (allowed: present, absent)"},
      {"[disks]\nsecure_store = 5\n",
       "unit.ini:2: bad value \"5\" for secure_store (allowed: none, 0, 1, 2, 3, 4)"},
      {"[disks]\nsecure_store = 9\n",
       "unit.ini:2: bad value \"9\" for secure_store (allowed: none, 0, 1, 2, 3, 4)"},
      {"[disks]\nquery_answer = 1\n",
       "unit.ini:2: bad value \"1\" for query_answer (allowed: a whole 32-bit number other than "
       "1, e.g. 0 or 2)"},
      {"[disks]\nquery_answer = 2147483648\n",
       "unit.ini:2: bad value \"2147483648\" for query_answer (allowed: a whole 32-bit number "
       "other than 1, e.g. 0 or 2)"},
      {"[disks]\ndsk9_chain = 17\n",
       "unit.ini:2: bad value \"17\" for dsk9_chain: \"17\" is not ID:CAPACITY (e.g. 17:768000)"},
      {"[disks]\ndsk9_chain = 17:768000 17:5\n",
       "unit.ini:2: bad value \"17:768000 17:5\" for dsk9_chain: identifier 17 is given twice"},
      {"[disks]\ndsk9_chain = 17:4194304\n",
       "unit.ini:2: bad value \"17:4194304\" for dsk9_chain: the data areas do not fit the block "
       "(4194304 bytes, data from 4096)"},
      {"[disks]\ndsk9_chain = 17:99999999999\n",
       "unit.ini:2: bad value \"17:99999999999\" for dsk9_chain: \"17:99999999999\" is not "
       "ID:CAPACITY (e.g. 17:768000)"},
      {"[disks]\ndsk9_chain =\n",
       "unit.ini:2: bad value \"\" for dsk9_chain: no entries (write none for an empty chain)"},
      {"[disks]\ndsk5 = present\n",
       "unit.ini:2: unknown key \"dsk5\" in [disks] (keys: dsk0, dsk1, dsk2, dsk3, dsk4, "
       "secure_store, query_answer, dsk9, dsk9_read, dsk9_write, dsk9_chain)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
  // The entry table holds 63 entries (longer than a unit.ini line anyway).
  std::string many;
  // Builds "0:1 1:1 ... 63:1 ", which is 64 distinct identifiers, one more than the table takes.
  // The capacities are tiny so that the count is the limit that gets hit.
  for (int i = 0; i < 64; ++i) many += std::to_string(i) + ":1 ";
  std::vector<sim::ResourceSpec> chain;
  EXPECT_EQ(sim::ParseChain(many, chain), "more than 63 entries");
  // Cutting the text where "63:" starts leaves entries 0 to 62, exactly 63 of them. ParseChain
  // reports success as an empty string.
  EXPECT_EQ(sim::ParseChain(many.substr(0, many.rfind("63:")), chain), "");
  // The same vector went through the refused call first, so a size of 63 also shows that no
  // entries of that call are left over.
  EXPECT_EQ(chain.size(), 63u);
}

// ---- the drivers, called directly ----------------------------------------------------

HANDLE Open(const char16_t* name) {
  // A failed open gives INVALID_HANDLE_VALUE, not null, and callers compare against that. Whoever
  // opens a handle here also closes it.
  return sim::OpenDevice(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
}

TEST(LogoDrivers, QueryAnswers) {
  // The unit has to exist before the first Open, since the disks answer according to its unit.ini.
  qztest::TempUnit unit(WithIni("[disks]\nsecure_store = 3\nquery_answer = 2\ndsk4 = absent\n"));
  // BOOL rather than bool, because 2 must stay distinct from TRUE. The three ordinary disks give
  // the configured query_answer and only DSK3: gives 1.
  const BOOL want[] = {2, 2, 2, TRUE};
  // The lower-case dsk1: checks that device names ignore case.
  const char16_t* names[] = {u"DSK0:", u"dsk1:", u"DSK2:", u"DSK3:"};
  for (int n = 0; n < 4; ++n) {
    HANDLE h = Open(names[n]);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DeviceIoControl(h, kQuerySecureStore, nullptr, 0, nullptr, 0, nullptr, nullptr),
              want[n])
        << n;
    // Only the secure store takes a logo.
    EXPECT_EQ(DeviceIoControl(h, kSecureStoreSetLogo, const_cast<char*>("L"), 1, nullptr, 0,
                              nullptr, nullptr) != 0,
              n == 3);
    CloseHandle(h);
  }
  EXPECT_EQ(Open(u"DSK4:"), INVALID_HANDLE_VALUE);
  // The error code is read straight after the failed open, before another call can replace it.
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  // The loop offered the same byte to all four disks, and the file holds it once, from the one
  // accepted call.
  EXPECT_EQ(unit.Read(unit.root() / "hw" / "securestore_logo.bin"), "L");

  qztest::TempUnit plain;  // query_answer 0: FALSE with "not supported"
  // The default profile has DSK1: as secure store, so DSK0: is one of the disks that give the
  // query_answer.
  HANDLE h = Open(u"DSK0:");
  EXPECT_EQ(DeviceIoControl(h, kQuerySecureStore, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(h);
}

TEST(LogoDrivers, Dsk9MovesTheBlockWholeOnly) {
  qztest::TempUnit unit;
  HANDLE h = Open(u"DSK9:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> block(sim::kResourceBlockSize + 1);
  DWORD got = 0;
  // One byte short of the block is refused outright; the driver does not hand over a partial
  // block.
  EXPECT_FALSE(DeviceIoControl(h, kReadLogo, nullptr, 0, block.data(), sim::kResourceBlockSize - 1,
                               &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(DeviceIoControl(h, kReadLogo, nullptr, 0, block.data(), sim::kResourceBlockSize,
                              &got, nullptr));
  EXPECT_EQ(got, sim::kResourceBlockSize);
  // Drops the spare byte so that the vector has the block's exact size; otherwise the comparison
  // below would fail on length alone.
  block.resize(sim::kResourceBlockSize);
  std::vector<sim::ResourceSpec> chain;
  sim::ParseChain(sim::kDefaultChain, chain);
  // Nothing has been stored yet, so the bytes read must equal the default chain laid out afresh.
  EXPECT_TRUE(block == sim::LayOutBlock(chain));
  EXPECT_FALSE(std::filesystem::exists(unit.root() / "hw" / "dsk9.bin")) << "reading stores nothing";

  // A write of the wrong size gives ERROR_INVALID_PARAMETER, where a short read gave
  // ERROR_INSUFFICIENT_BUFFER. Neither a block one byte short nor an empty one may create the
  // file.
  for (DWORD size : {sim::kResourceBlockSize - 1, 0u}) {
    EXPECT_FALSE(DeviceIoControl(h, kWriteLogo, block.data(), size, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(std::filesystem::exists(unit.root() / "hw" / "dsk9.bin"));
  // Changes one byte so that the stored file must come from this buffer.
  block[100] = 0x42;
  EXPECT_TRUE(DeviceIoControl(h, kWriteLogo, block.data(), sim::kResourceBlockSize, nullptr, 0,
                              nullptr, nullptr));
  EXPECT_EQ(unit.Read(unit.root() / "hw" / "dsk9.bin"),
            std::string(block.begin(), block.end()));
  CloseHandle(h);
  EXPECT_NE(unit.TraceLog().find("DeviceIoControl DSK9: 0x00071FA0 -> ok"), std::string::npos);
}

TEST(LogoDrivers, KernelLogoControls) {
  qztest::TempUnit unit(WithIni("[logo]\nset_raw_logo = fail\n"));
  char logo[] = "logo bytes";
  // The text is 10 characters long, so the array's closing zero is not passed on and must not
  // appear in logo.bin.
  EXPECT_TRUE(KernelIoControl(0x01012120, logo, 10, nullptr, 0, nullptr));
  EXPECT_EQ(unit.Read(unit.root() / "hw" / "logo.bin"), "logo bytes");
  EXPECT_FALSE(KernelIoControl(0x01012120, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(KernelIoControl(0x01012138, logo, 10, nullptr, 0, nullptr));
  // ERROR_GEN_FAILURE is 31, the number the trace line below reports. The failure set in unit.ini
  // must also leave no raw_logo.bin behind.
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(unit.root() / "hw" / "raw_logo.bin"));
  std::string trace = unit.TraceLog();
  EXPECT_NE(trace.find("kernel IOCTL_HAL_SET_LOGO: stored 10 bytes in hw/logo.bin"),
            std::string::npos);
  EXPECT_NE(trace.find("KernelIoControl 0x01012138 -> error 31"), std::string::npos) << trace;
}

// ---- unitsim ---------------------------------------------------------------------------

TEST(LogoUnitsim, InitAndDsk9LayOutTheBlock) {
  // The holder supplies the temporary folder and the Read helper. The image under test goes into
  // its "made" subfolder, apart from the holder's own files.
  qztest::TempUnit holder;
  std::filesystem::path dir = holder.root() / "made";
  auto init = qztest::RunProgram(qztest::Program("unitsim"), {}, std::chrono::seconds(30),
                                 {"init", dir.string(), "--platform", "MT"});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  std::string bytes = holder.Read(dir / "hw" / "dsk9.bin");
  std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
  ASSERT_EQ(block.size(), sim::kResourceBlockSize);
  auto logo = sim::FindResource(block, 17);
  // Stops the test when the resource is not found, because the next line dereferences the result.
  ASSERT_TRUE(logo);
  // 768000 is the middle entry of the default chain, which init uses when no chain is given.
  EXPECT_EQ(logo->capacity, 768000u);

  auto dsk9 = qztest::RunProgram(qztest::Program("unitsim"), {}, std::chrono::seconds(30),
                                 {"dsk9", dir.string(), "--chain", "17:1000000"});
  ASSERT_EQ(dsk9.exitCode, 0) << dsk9.err;
  EXPECT_NE(dsk9.out.find("resource chain 17:1000000"), std::string::npos) << dsk9.out;
  // The command rewrites the block in the existing image, so the file is read again rather than
  // reusing the old bytes.
  bytes = holder.Read(dir / "hw" / "dsk9.bin");
  block.assign(bytes.begin(), bytes.end());
  logo = sim::FindResource(block, 17);
  ASSERT_TRUE(logo);
  // 17 is now the only entry in the chain, so it sits at the very start of the entry table.
  EXPECT_EQ(logo->offset, sim::kEntryTableOffset);
  EXPECT_EQ(logo->capacity, 1000000u);

  auto bad = qztest::RunProgram(qztest::Program("unitsim"), {}, std::chrono::seconds(30),
                                {"dsk9", dir.string(), "--chain", "17:x"});
  // A malformed chain ends the program with code 2, and stderr carries the same wording that the
  // unit.ini parser uses.
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("\"17:x\" is not ID:CAPACITY"), std::string::npos) << bad.err;
}

}  // namespace
