// The logo storage: WriteLogoToFlash (kinds 0 and 4, FindSecureStoreDisk),
// WriteRawLogo (kind 1) and WriteLogoResource (kind 5, the DSK9: resource
// chain), on unit images whose unit.ini steers the simulated drivers. Each
// case checks the result, the exact debug.log text and what lands in hw/.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ce/files.h"
#include "bootlogo/logo_storage.h"
#include "platformlib/oslib.h"
#include "sim/resource_block.h"
#include "unit_fixture.h"

using namespace ce;
namespace fs = std::filesystem;
using Block = std::vector<std::uint8_t>;

namespace {

qztest::UnitOptions WithIni(const std::string& ini) {
  qztest::UnitOptions o;
  o.unitIni = ini;
  return o;
}

// Bytes that differ at every position, so a shifted or cut copy shows.
std::string Pattern(size_t size, unsigned seed) {
  // The factor 7 is odd, so i * 7 runs through all 256 byte values before it repeats; i / 251 then
  // moves each stretch on by one. With seed 3, byte 0 is 3, byte 1 is 10 and byte 256 is 4 rather
  // than 3 again, so a copy shifted by 256 bytes shows as well.
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
  return s;
}

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// The handle value the next device open gets: the slot a probe open frees.
DWORD NextHandleValue() {
  // The probe opens CBN1:, which is none of the disks ExpectDisksClosed counts, so it leaves those
  // counts alone. The result is only a number to compare with log text; the handle behind it is
  // already closed.
  HANDLE probe = CreateFileW(u"CBN1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // EXPECT, not ASSERT: the fatal gtest macros return without a value and so compile only in
  // functions returning void.
  EXPECT_NE(probe, INVALID_HANDLE_VALUE);
  CloseHandle(probe);
  return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(probe));
}

// The text is ten characters, for example 0x0000001C for 28, so it fits the 16-byte buffer with
// its terminator.
std::string Hex8(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// Every disk the trace shows opened was closed again.
void ExpectDisksClosed(const qztest::TempUnit& unit) {
  // The trace is read once and both counts come from that copy. An open that failed gives no
  // handle, so only lines with "-> ok" raise the count; a disk that was never opened must show no
  // close either. Call this while no disk handle is meant to be open.
  std::string trace = unit.TraceLog();
  for (const char* disk : {"DSK0:", "DSK1:", "DSK2:", "DSK3:", "DSK4:", "DSK9:"}) {
    int opened = 0;
    for (const std::string& line : qztest::Lines(trace))
      if (line.find(std::string("CreateFile ") + disk) != std::string::npos &&
          line.find("-> ok") != std::string::npos)
        ++opened;
    EXPECT_EQ(qztest::CountOf(trace, std::string("CloseHandle ") + disk), opened)
        << disk << "\n" << trace;
  }
}

struct StoreFile {
  const char* name;  // file of hw/
  bool stored;       // holds the logo afterwards (otherwise: absent)
};

// A stored file must equal the whole logo, so a cut or padded copy fails too. Files not listed are
// not checked.
void ExpectHw(const qztest::TempUnit& unit, const std::vector<StoreFile>& files,
              const std::string& logo) {
  for (const StoreFile& f : files) {
    fs::path path = unit.root() / "hw" / f.name;
    if (f.stored)
      EXPECT_EQ(unit.Read(path), logo) << f.name;
    else
      EXPECT_FALSE(fs::exists(path)) << f.name;
  }
}

class LogoStorage : public ::testing::Test {
 protected:
  // gtest runs TearDown also after a fatal assertion ended the test body, so library state does
  // not leak from one test into the next.
  void TearDown() override { OSLib_ResetState(); }
};

// ---- WriteLogoToFlash and FindSecureStoreDisk ------------------------------------------

TEST_F(LogoStorage, WriteLogoToFlashByKind) {
  // "%H" in a line stands for the handle value the first disk open gets;
  // each disk is closed before the next is opened, so they all get it.
  struct Case {
    const char* what;
    // Goes straight into gPlatformKind, which WriteLogoToFlash reads to choose its route.
    unsigned char kind;
    std::string ini;
    BOOL result;
    std::string log;
    std::vector<StoreFile> hw;
  };
  // Ends the line of a disk that opened but is not the secure store; the line of the disk that is
  // the store ends right after the handle value.
  const std::string notSecure = ", doesn't support securestore!\r\n";
  // The expected logs fix the search order, DSK0: up to DSK4:, one line per disk tried. For kind 4
  // the closing line "WriteLogoToFlash faile !" appears both when no disk qualifies and when the
  // found disk refuses the logo, while kind 0 logs only the IOCTL line. Kinds without a route here
  // return 1, log nothing and store nothing, so a result of 1 alone does not prove that a logo was
  // written.
  const std::vector<Case> cases = {
      {"kind 0 stores through the kernel", 0, "", 1, "",
       {{"logo.bin", true}, {"securestore_logo.bin", false}, {"raw_logo.bin", false}}},
      {"kind 0, the kernel refuses", 0, "[logo]\nset_logo = fail\n", 0,
       "IOCTL_HAL_SET_LOGO FAILE\r\n", {{"logo.bin", false}}},
      {"kind 4, default unit: DSK1: is the secure store", 4, "", 1,
       "DSK name DSK0:,handle %H" + notSecure + "DSK name DSK1:,handle %H\r\n",
       {{"securestore_logo.bin", true}, {"logo.bin", false}}},
      {"kind 4, DSK0: and DSK1: answer 0, DSK2: answers 1", 4, "[disks]\nsecure_store = 2\n", 1,
       "DSK name DSK0:,handle %H" + notSecure + "DSK name DSK1:,handle %H" + notSecure +
           "DSK name DSK2:,handle %H\r\n",
       {{"securestore_logo.bin", true}}},
      {"kind 4, DSK0: itself", 4, "[disks]\nsecure_store = 0\n", 1,
       "DSK name DSK0:,handle %H\r\n", {{"securestore_logo.bin", true}}},
      {"kind 4, no disk answers 1", 4, "[disks]\nsecure_store = none\n", 0,
       "DSK name DSK0:,handle %H" + notSecure + "DSK name DSK1:,handle %H" + notSecure +
           "DSK name DSK2:,handle %H" + notSecure + "DSK name DSK3:,handle %H" + notSecure +
           "DSK name DSK4:,handle %H" + notSecure + "WriteLogoToFlash faile !\r\n",
       {{"securestore_logo.bin", false}}},
      {"kind 4, a nonzero answer other than TRUE does not count", 4,
       "[disks]\nsecure_store = 4\nquery_answer = 2\n", 1,
       "DSK name DSK0:,handle %H" + notSecure + "DSK name DSK1:,handle %H" + notSecure +
           "DSK name DSK2:,handle %H" + notSecure + "DSK name DSK3:,handle %H" + notSecure +
           "DSK name DSK4:,handle %H\r\n",
       {{"securestore_logo.bin", true}}},
      {"kind 4, missing disks are skipped", 4,
       "[disks]\ndsk0 = absent\ndsk1 = absent\nsecure_store = 3\ndsk2 = absent\n", 1,
       "fail to open disk name DSK0: !\r\nfail to open disk name DSK1: !\r\n"
       "fail to open disk name DSK2: !\r\nDSK name DSK3:,handle %H\r\n",
       {{"securestore_logo.bin", true}}},
      {"kind 4, the secure store is absent", 4,
       "[disks]\nsecure_store = 1\ndsk1 = absent\n", 0,
       "DSK name DSK0:,handle %H" + notSecure + "fail to open disk name DSK1: !\r\n" +
           "DSK name DSK2:,handle %H" + notSecure + "DSK name DSK3:,handle %H" + notSecure +
           "DSK name DSK4:,handle %H" + notSecure + "WriteLogoToFlash faile !\r\n",
       {{"securestore_logo.bin", false}}},
      {"kind 4, the disk refuses the logo", 4, "[logo]\nsecurestore_set_logo = fail\n", 0,
       "DSK name DSK0:,handle %H" + notSecure + "DSK name DSK1:,handle %H\r\n" +
           "WriteLogoToFlash faile !\r\n",
       {{"securestore_logo.bin", false}}},
      {"kind 1 stores nothing here", 1, "", 1, "",
       {{"logo.bin", false}, {"securestore_logo.bin", false}, {"raw_logo.bin", false}}},
      {"kind 2", 2, "", 1, "", {{"logo.bin", false}, {"securestore_logo.bin", false}}},
      {"kind 5", 5, "", 1, "", {{"logo.bin", false}, {"dsk9.bin", false}}},
      {"kind 255", 255, "", 1, "", {{"logo.bin", false}, {"securestore_logo.bin", false}}},
  };
  // 1000 bytes reach past the points where the pattern's parts wrap, 251 and 256, so a repeated or
  // shifted piece cannot match by chance.
  const std::string logo = Pattern(1000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own unit, so a file stored by one case cannot satisfy or break the checks
    // of the next.
    qztest::TempUnit unit(WithIni(c.ini));
    gPlatformKind = c.kind;
    // Has to run before the write: the probe frees its slot, and the first disk open then takes
    // it. After the write the log would already hold the value.
    std::string handle = Hex8(NextHandleValue());
    EXPECT_EQ(WriteLogoToFlash(Bytes(logo), static_cast<DWORD>(logo.size())), c.result);
    std::string want = c.log;
    // Each pass searches from the start again. This ends because the inserted text, 0x and hex
    // digits, never contains "%H" itself.
    for (size_t at; (at = want.find("%H")) != std::string::npos;) want.replace(at, 2, handle);
    EXPECT_EQ(unit.DebugLog(), want);
    ExpectHw(unit, c.hw, logo);
    ExpectDisksClosed(unit);
  }
}

// On success the caller owns the returned handle and must close it; the disks tried before the
// find are closed by the search itself.
TEST_F(LogoStorage, FindSecureStoreDiskLeavesTheDiskOpen) {
  qztest::TempUnit unit(WithIni("[disks]\nsecure_store = 2\n"));
  HANDLE disk = FindSecureStoreDisk();
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  // The trace is taken before the test closes the handle itself; otherwise the count of closes for
  // DSK2: could not tell who closed it.
  std::string trace = unit.TraceLog();
  EXPECT_EQ(qztest::CountOf(trace, "CloseHandle DSK2:"), 0);
  EXPECT_EQ(qztest::CountOf(trace, "CloseHandle DSK0:"), 1);
  EXPECT_EQ(qztest::CountOf(trace, "CloseHandle DSK1:"), 1);
  EXPECT_EQ(qztest::CountOf(trace, "CreateFile DSK3:"), 0) << "the search stops at the find";
  // Opened for reading and writing, sharing both.
  EXPECT_NE(trace.find("CreateFile DSK2: access 0xC0000000 share 3 disposition 3 -> ok"),
            std::string::npos)
      << trace;
  // A successful close also shows that the returned value was still a live handle.
  EXPECT_TRUE(CloseHandle(disk));

  // Without a secure store the search hands back no handle, so here every successful open needs
  // its close inside the search.
  qztest::TempUnit none(WithIni("[disks]\nsecure_store = none\n"));
  EXPECT_EQ(FindSecureStoreDisk(), INVALID_HANDLE_VALUE);
  ExpectDisksClosed(none);
}

TEST_F(LogoStorage, WriteLogoToFlashStoresLongLogosWhole) {
  qztest::TempUnit unit;
  gPlatformKind = 0;
  // 0x200000 is 2,097,152 bytes; the comparison below would show a write that was split and lost
  // or repeated a piece.
  const std::string logo = Pattern(0x200000, 9);  // the most UPgradeImage hands over
  EXPECT_EQ(WriteLogoToFlash(Bytes(logo), static_cast<DWORD>(logo.size())), 1);
  EXPECT_EQ(unit.Read(unit.root() / "hw" / "logo.bin"), logo);
  // A second logo replaces the first, also when it is shorter.
  EXPECT_EQ(WriteLogoToFlash(Bytes("short"), 5), 1);
  // The file must hold exactly these five bytes, with no tail of the 2 MiB logo behind them.
  EXPECT_EQ(unit.Read(unit.root() / "hw" / "logo.bin"), "short");
}

// WriteRawLogo is called directly and gPlatformKind is not set: the choice of the raw route for
// kind 1 is made by the caller, as WriteLogoToFlash stores nothing for that kind.
TEST_F(LogoStorage, WriteRawLogo) {
  const std::string picture = Pattern(614400, 5);
  {
    qztest::TempUnit unit;
    // Success is any nonzero value here, while WriteLogoToFlash is held to exactly 1.
    EXPECT_NE(WriteRawLogo(Bytes(picture), static_cast<DWORD>(picture.size())), 0);
    EXPECT_EQ(unit.Read(unit.root() / "hw" / "raw_logo.bin"), picture);
    EXPECT_EQ(unit.DebugLog(), "");
  }
  {
    qztest::TempUnit unit(WithIni("[logo]\nset_raw_logo = fail\n"));
    EXPECT_EQ(WriteRawLogo(Bytes(picture), static_cast<DWORD>(picture.size())), 0);
    EXPECT_FALSE(fs::exists(unit.root() / "hw" / "raw_logo.bin"));
  }
}

// ---- WriteLogoResource -------------------------------------------------------------

Block LaidOut(const std::string& chainText) {
  // The text lists id:capacity pairs in chain order, so "16:100 17:768000" puts entry 17 second;
  // "none" gives an empty chain. ParseChain returns an error text, empty when the input was
  // accepted.
  std::vector<sim::ResourceSpec> chain;
  EXPECT_EQ(sim::ParseChain(chainText, chain), "");
  return sim::LayOutBlock(chain);
}

// The index counts from 0 in chain order, so the third entry of a laid-out block is EntryAt(2).
// This holds for blocks from LayOutBlock, whose entries sit in equal slots from kEntryTableOffset
// on.
DWORD EntryAt(size_t index) {
  return static_cast<DWORD>(sim::kEntryTableOffset + index * sim::kEntrySlotSize);
}

// Fills every data area of a laid-out chain with a pattern, so that a test
// sees which bytes the write changed.
void FillAreas(Block& block) {
  // An offset of 0 ends the chain. The loop checks neither bounds nor cycles, so it may only run
  // on an undamaged block.
  for (DWORD e = sim::Get32(block, sim::kFirstEntryField); e != 0;
       e = sim::Get32(block, e + sim::kEntryNextField)) {
    DWORD data = sim::Get32(block, e + sim::kEntryDataField);
    DWORD capacity = sim::Get32(block, e + sim::kEntryCapacityField);
    // The entry's own offset is the seed, so the pattern depends on which entry the area belongs
    // to. Only data areas are overwritten; ids, links and capacities stay readable for the walk.
    std::string fill = Pattern(capacity, e);
    std::memcpy(block.data() + data, fill.data(), capacity);
  }
}

// StoreBlock returns an error text, empty on success. A failed ASSERT here leaves only this
// helper, and the calling test goes on with its own checks.
void StoreDsk9(const qztest::TempUnit& unit, const Block& block) {
  ASSERT_EQ(sim::StoreBlock(unit.root() / "hw" / "dsk9.bin", block), "");
}

Block ReadDsk9(const qztest::TempUnit& unit) {
  std::string bytes = unit.Read(unit.root() / "hw" / "dsk9.bin");
  return Block(bytes.begin(), bytes.end());
}

// 768,000 bytes is the one length WriteLogoResource accepts; it equals 800 x 480 pixels of two
// bytes.
const std::string kPicture = Pattern(768000, 11);

// The result is 0 for success and -1 for every refusal or failure, so the tests tell the causes
// apart by the debug log.
int WriteResource() {
  return WriteLogoResource(Bytes(kPicture), static_cast<DWORD>(kPicture.size()));
}

TEST_F(LogoStorage, WriteLogoResourceRefusesAWrongLengthBeforeOpening) {
  qztest::TempUnit unit;
  gPlatformKind = 5;
  // The buffer is as long as the longest length passed below, so even a call that wrongly went
  // ahead would not read past its end.
  const std::string longer = Pattern(768001, 1);
  EXPECT_EQ(WriteLogoResource(Bytes(longer), 767999), -1);
  EXPECT_EQ(WriteLogoResource(Bytes(longer), 768001), -1);
  EXPECT_EQ(WriteLogoResource(Bytes(longer), 0), -1);
  // The length is right here, so only the null pointer can cause the refusal.
  EXPECT_EQ(WriteLogoResource(nullptr, 768000), -1);
  EXPECT_EQ(unit.DebugLog(), "");
  EXPECT_EQ(qztest::CountOf(unit.TraceLog(), "DSK9:"), 0) << unit.TraceLog();
}

TEST_F(LogoStorage, WriteLogoResourceIntoTheDefaultBlock) {
  // No hw/dsk9.bin yet: the disk holds the profile's layout, where the logo
  // is the second entry; the write creates the file.
  qztest::TempUnit unit;
  EXPECT_EQ(WriteResource(), 0);
  EXPECT_EQ(unit.DebugLog(), "Open DSK9: OK\r\n");
  // The expected block is built in memory: the default layout with the picture copied into the
  // data area of entry 17. Comparing the whole block also catches a changed link, id or capacity.
  Block want = LaidOut(sim::kDefaultChain);
  auto logo = sim::FindResource(want, 17);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->offset, EntryAt(1));
  std::memcpy(want.data() + logo->dataOffset, kPicture.data(), kPicture.size());
  EXPECT_TRUE(ReadDsk9(unit) == want);
  EXPECT_NE(unit.TraceLog().find("CreateFile DSK9: access 0xC0000000 share 1 disposition 3"),
            std::string::npos);
  ExpectDisksClosed(unit);
}

TEST_F(LogoStorage, WriteLogoResourceKeepsTheRestOfALargerArea) {
  // Capacity 1,000,000: the picture takes the first 768,000 bytes of the
  // area; the other 232,000 and every other byte are written back as read.
  qztest::TempUnit unit;
  // Entry 17 comes first and entry 3 has its own area, so the test would also see a write that ran
  // on into a neighbour.
  Block before = LaidOut("17:1000000 3:5000");
  FillAreas(before);
  StoreDsk9(unit, before);
  EXPECT_EQ(WriteResource(), 0);
  EXPECT_EQ(unit.DebugLog(), "Open DSK9: OK\r\n");
  Block after = ReadDsk9(unit);
  // Has to stop the test on a mismatch, because the memcmp below reads from an offset that is
  // valid only in a block of full size.
  ASSERT_EQ(after.size(), before.size());
  DWORD data = sim::Get32(before, EntryAt(0) + sim::kEntryDataField);
  EXPECT_EQ(std::memcmp(after.data() + data, kPicture.data(), kPicture.size()), 0);
  // Laying the picture over the old block gives the expected one, so a single comparison covers
  // the rest of the area, entry 3 and the chain fields.
  std::memcpy(before.data() + data, kPicture.data(), kPicture.size());
  EXPECT_TRUE(after == before);
}

TEST_F(LogoStorage, WriteLogoResourceFailures) {
  const std::string refused = "ERROR! Res[17] exceed maximum size(768000 > ";
  const std::string notFound = "cann't find Logo(ID:17)\r\n";
  struct Case {
    const char* what;
    std::string ini;
    std::string log;
  };
  // An entry 17 that is too small yields two lines, first the size refusal and then "cann't find".
  // With capacity 767,999 the test is 768000 > 767999, so one missing byte is enough to refuse; a
  // capacity of exactly 768,000 is accepted.
  const std::vector<Case> cases = {
      {"no DSK9:", "[disks]\ndsk9 = absent\n", "CreateFile error,Error=55\r\n"},
      {"the read fails", "[disks]\ndsk9_read = fail\n",
       "Open DSK9: OK\r\nIOCTL_READ_LOGO error,Error=30\r\n"},
      {"the write fails", "[disks]\ndsk9_write = fail\n",
       "Open DSK9: OK\r\nIOCTL_WRITE_LOGO error,Error=29\r\n"},
      {"no entry 17", "[disks]\ndsk9_chain = 16:1000 18:768000\n", "Open DSK9: OK\r\n" + notFound},
      {"an empty chain", "[disks]\ndsk9_chain = none\n", "Open DSK9: OK\r\n" + notFound},
      {"capacity one byte short", "[disks]\ndsk9_chain = 16:10 17:767999\n",
       "Open DSK9: OK\r\n" + refused + "767999)\r\n" + notFound},
      {"capacity 0", "[disks]\ndsk9_chain = 17:0\n",
       "Open DSK9: OK\r\n" + refused + "0)\r\n" + notFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempUnit unit(WithIni(c.ini));
    EXPECT_EQ(WriteResource(), -1);
    EXPECT_EQ(unit.DebugLog(), c.log);
    // The chains come from unit.ini, not from a stored file, so dsk9.bin would exist only if a
    // write had gone through.
    EXPECT_FALSE(fs::exists(unit.root() / "hw" / "dsk9.bin"));
    ExpectDisksClosed(unit);
  }
}

// Damaged blocks, stored in hw/dsk9.bin: the walk and the area checks end
// in a refusal, and the block on the disk stays as it was.
TEST_F(LogoStorage, WriteLogoResourceRefusesDamagedBlocks) {
  const std::string notFound = "Open DSK9: OK\r\ncann't find Logo(ID:17)\r\n";
  struct Case {
    const char* what;
    // Changes the laid-out block in place before it is stored.
    void (*damage)(Block&);
    std::string log;
  };
  // In the last three cases the entry is found but its area does not fit the block. The refusal
  // prints the capacity, not the real cause, hence "768000 > 768000"; as a signed number,
  // 0xFFFFFFF0 prints as -16. An offset of 0xFFFFF000 plus 768,000 wraps in 32 bits to 763,904, a
  // value that looks valid, so a check of the bare sum would let it pass.
  const std::vector<Case> cases = {
      {"a cycle back to the first entry",
       [](Block& b) { sim::Put32(b, EntryAt(1) + sim::kEntryNextField, EntryAt(0)); }, notFound},
      {"an entry pointing at itself",
       [](Block& b) { sim::Put32(b, EntryAt(1) + sim::kEntryNextField, EntryAt(1)); }, notFound},
      {"a next offset beyond the block",
       [](Block& b) { sim::Put32(b, EntryAt(1) + sim::kEntryNextField, 0x7FFFFFF0); }, notFound},
      {"an entry whose fields cross the end",
       [](Block& b) {
         // An entry's fields take 40 bytes, so one starting 39 bytes before the end lacks its last
         // byte.
         sim::Put32(b, EntryAt(0) + sim::kEntryNextField, sim::kResourceBlockSize - 39);
       },
       notFound},
      {"a first-entry offset beyond the block",
       [](Block& b) { sim::Put32(b, sim::kFirstEntryField, 0xFFFFFFFF); }, notFound},
      {"a data area past the end",
       [](Block& b) {
         // The area would begin one byte too late: 768,000 bytes from here end exactly one byte
         // past the block.
         sim::Put32(b, EntryAt(2) + sim::kEntryDataField, sim::kResourceBlockSize - 768000 + 1);
       },
       "Open DSK9: OK\r\nERROR! Res[17] exceed maximum size(768000 > 768000)\r\n"
       "cann't find Logo(ID:17)\r\n"},
      {"a data offset that wraps around",
       [](Block& b) { sim::Put32(b, EntryAt(2) + sim::kEntryDataField, 0xFFFFF000); },
       "Open DSK9: OK\r\nERROR! Res[17] exceed maximum size(768000 > 768000)\r\n"
       "cann't find Logo(ID:17)\r\n"},
      {"a capacity that runs past the end",
       [](Block& b) { sim::Put32(b, EntryAt(2) + sim::kEntryCapacityField, 0xFFFFFFF0); },
       "Open DSK9: OK\r\nERROR! Res[17] exceed maximum size(768000 > -16)\r\n"
       "cann't find Logo(ID:17)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempUnit unit;
    // The chain runs from slot 0 over slot 1 to slot 2. Changing the link of slot 0 or 1 therefore
    // cuts off entry 17, and changing the fields of slot 2 damages the logo entry itself.
    Block block = LaidOut("16:100 18:100 17:768000");  // the logo is the third entry
    c.damage(block);
    StoreDsk9(unit, block);
    EXPECT_EQ(WriteResource(), -1);
    EXPECT_EQ(unit.DebugLog(), c.log);
    EXPECT_TRUE(ReadDsk9(unit) == block) << "the block on the disk is untouched";
    ExpectDisksClosed(unit);
  }
}

TEST_F(LogoStorage, WriteLogoResourceOnABlockFileOfTheWrongSize) {
  qztest::TempUnit unit;
  // A stored file that is not a full block makes the read fail, with the same log as a driver read
  // error. The size check at the end shows that the file is not rebuilt.
  unit.Write(unit.root() / "hw" / "dsk9.bin", std::string(1000, '\xFF'));
  EXPECT_EQ(WriteResource(), -1);
  EXPECT_EQ(unit.DebugLog(), "Open DSK9: OK\r\nIOCTL_READ_LOGO error,Error=30\r\n");
  EXPECT_EQ(unit.Read(unit.root() / "hw" / "dsk9.bin").size(), 1000u);
}

// ---- the chain walk, on blocks in memory ----------------------------------------------

TEST(ResourceChain, FindResourceEntry) {
  // An entry here ends exactly on the last byte of the block.
  const DWORD last = sim::kResourceBlockSize - RESENTRY_FIELDS_END;  // last entry that fits
  struct Case {
    const char* what;
    std::string chain;
    void (*damage)(Block&);
    DWORD want;  // offset of entry 17, 0: none
  };
  // In both cycle cases entry 17 is in the block but no link leads to it, so the walk has to end
  // by itself and report 0.
  const std::vector<Case> cases = {
      {"first entry, no step", "17:768000 16:10", nullptr, EntryAt(0)},
      {"after two steps", "1:10 2:10 17:768000", nullptr, EntryAt(2)},
      {"not in the chain", "1:10 2:10 3:10", nullptr, 0},
      {"empty chain", "none", nullptr, 0},
      {"cycle of three before 17", "1:10 2:10 3:10 17:768000",
       [](Block& b) { sim::Put32(b, EntryAt(2) + RESENTRY_NEXT, EntryAt(0)); }, 0},
      {"cycle back to the second entry", "1:10 2:10 3:10 17:768000",
       [](Block& b) { sim::Put32(b, EntryAt(2) + RESENTRY_NEXT, EntryAt(1)); }, 0},
      {"the last place an entry fits", "1:10",
       [](Block& b) {
         sim::Put32(b, EntryAt(0) + RESENTRY_NEXT, sim::kResourceBlockSize - RESENTRY_FIELDS_END);
         // No next offset is written for this entry; it is found by its id alone.
         sim::Put32(b, sim::kResourceBlockSize - RESENTRY_FIELDS_END + RESENTRY_ID, 17);
       },
       last},
      {"one byte further", "1:10",
       [](Block& b) {
         // The fields would now end at kResourceBlockSize + 1, so the walk must stop before it
         // reads the id.
         sim::Put32(b, EntryAt(0) + RESENTRY_NEXT, sim::kResourceBlockSize - RESENTRY_FIELDS_END + 1);
       },
       0},
      {"an entry at an odd offset", "1:10",
       [](Block& b) {
         // Entries need no alignment: 0x2001 is a valid offset, so the fields have to be read in a
         // way that works at odd addresses.
         sim::Put32(b, EntryAt(0) + RESENTRY_NEXT, 0x2001);
         sim::Put32(b, 0x2001 + RESENTRY_ID, 17);
         sim::Put32(b, 0x2001 + RESENTRY_NEXT, 0);
       },
       0x2001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block block = LaidOut(c.chain);
    if (c.damage) c.damage(block);
    // The function gets no length, so the buffer must hold a full block of kResourceBlockSize
    // bytes. It returns an offset into the block, and 0 can mean "none" because 0 is also the end
    // mark of the chain.
    EXPECT_EQ(FindResourceEntry(block.data(), 17), c.want);
    // The driver's own reader (unitsim and the tests use it) agrees.
    auto found = sim::FindResource(block, 17);
    EXPECT_EQ(found ? found->offset : 0u, c.want);
  }
}

TEST(ResourceChain, LongChainsEnd) {
  // Entries packed every 40 bytes over the whole block: over 100,000 of
  // them, the last one's next offset leads outside; and the same chain
  // closed into one big ring.
  Block block(sim::kResourceBlockSize, 0);
  const DWORD first = 0x40;
  DWORD entry = first;
  DWORD count = 0;
  for (; entry + RESENTRY_FIELDS_END <= sim::kResourceBlockSize; entry += RESENTRY_FIELDS_END) {
    // Ids start at 1000, so none of them is 17 and a search for 17 has to walk the whole chain.
    sim::Put32(block, entry + RESENTRY_ID, 1000 + count++);
    sim::Put32(block, entry + RESENTRY_NEXT, entry + RESENTRY_FIELDS_END);
  }
  sim::Put32(block, sim::kFirstEntryField, first);
  // Keeps the test meaningful: with a smaller block the chain would be too short to try the limits
  // of the walk.
  ASSERT_GT(count, 100000u);
  EXPECT_EQ(FindResourceEntry(block.data(), 17), 0u);
  // After the loop, entry is the first offset that no longer fits, so the last entry lies one step
  // before it. A walk that gave up too early, to guard against cycles, would miss it.
  EXPECT_EQ(FindResourceEntry(block.data(), 1000 + count - 1), entry - RESENTRY_FIELDS_END);

  // The last entry now leads back to the first, so no offset ever leaves the block and only a
  // bound on the number of steps can end the search for 17. That bound must still allow count - 1
  // steps, as the last check shows.
  sim::Put32(block, entry - RESENTRY_FIELDS_END + RESENTRY_NEXT, first);  // a ring
  EXPECT_EQ(FindResourceEntry(block.data(), 17), 0u);
  EXPECT_FALSE(sim::FindResource(block, 17));
  EXPECT_EQ(FindResourceEntry(block.data(), 1000 + count - 1), entry - RESENTRY_FIELDS_END);
}

}  // namespace
