// ResizeFile and WriteFileChecksum on unit paths. A refusal ends the whole
// process, so every call runs in a child process of its own; the tests look
// at its exit code, everything it printed and the files it left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ce/files.h"
#include "bootlogo/file_tools.h"
#include "filetrim_texts.h"
#include "unit_fixture.h"

namespace {

using qztest::TempUnit;

// The -1 stays only when no pipe could be made. No exit status can equal it, so a case that never
// ran cannot pass for one that did.
struct Outcome {
  int exitCode = -1;  // exit status, or 128 + signal
  std::string out;    // standard output
};

// Runs `body` in a forked child with standard output into a pipe; the
// child's exit code is what body returns, or what a refusal ends it with.
Outcome RunAsProcess(const std::function<int()>& body) {
  // Text still buffered here would be copied into the child by fork and flushed into the pipe
  // there, so it would turn up in `out` as if the body had printed it.
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    // The body may never return: a refusal ends the child inside this call, and that exit code
    // then reaches the parent the same way as a returned one.
    const int code = body();
    // `_exit` neither flushes stdio nor runs exit handlers, which here are copies of the test
    // runner's own. Without this flush, text the body printed would be lost.
    std::fflush(stdout);
    ::_exit(code);
  }
  ::close(fds[1]);
  Outcome result;
  char buf[4096];
  // The loop ends when the last write end of the pipe is closed, so the parent has to close its
  // own copy first or it would wait forever. Reading comes before waitpid because a child that
  // prints more than the pipe can hold blocks until someone reads.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A crash stays distinct from the small codes of the refusals: an abort (signal 6) gives 134, a
  // segmentation fault (signal 11) gives 139.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Test bytes that do not repeat every 256 bytes. With i * 7 alone, bytes 0 and 256 would both be
// 0; the i / 251 term makes byte 256 a 1 and byte 0x2000 a 32, so data taken from the wrong block
// shows up.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The four bytes of a word in file order, lowest first: 0x11223344 becomes 44 33 22 11.
std::string Word(uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// Reads a little-endian word and counts bytes past the end as 0, so "abc" at offset 0 gives
// 0x00636261. The cast through uint8_t matters where char is signed: byte 0x80 would otherwise
// spread ones over the higher bytes.
uint32_t WordAt(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i)
    v |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
  return v;
}

// The words at 0, 4, 8, ... of a file (a short last one padded with zero
// bytes) except the one at `at`, added modulo 2^32.
uint32_t SumOfOthers(const std::string& bytes, size_t at) {
  // Only a multiple of 4 in `at` leaves a word out; with another value the loop never meets it and
  // every word is added.
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 4)
    if (i != at) sum += WordAt(bytes, i);
  return sum;
}

const std::string& kUsage = qztest::kFileTrimUsage;
const std::string& kNoFill = qztest::kFileTrimNoFill;
const std::string kZero = "\nNew file length is 0 bytes , others parameters ignored !\n";
// Refusals by ResizeFile print the usage text first and the reason after it. kNoFill and kZero, in
// contrast, go with exit code 0.
const std::string kBadNumber = kUsage + "\nNumber format Invalid!\nSupport 10 radix or 16 radix only !\n";

TEST(FileToolsNumbers, DecimalAndHexTextsOnly) {
  struct Case {
    const char* text;
    bool number;     // accepted
    uint32_t value;  // its value
  };
  // Values too big for 32 bits are held at 0xFFFFFFFF, so 4294967296 and 4294967295 give the same
  // result. The limit is on the value, not on the digit count: 21 digits with leading zeros still
  // give 12. An empty text and a bare 0x are accepted as 0.
  const Case cases[] = {
      {"0", true, 0},         {"262144", true, 262144},          {"0x40000", true, 0x40000},
      {"0X3fffC", true, 0x3FFFC}, {"", true, 0},                 {"0x", true, 0},
      {"4294967295", true, 0xFFFFFFFF}, {"4294967296", true, 0xFFFFFFFF},
      {"0x100000000", true, 0xFFFFFFFF}, {"000000000000000000012", true, 12},
      {"12a", false, 0},      {" 5", false, 0},                  {"-1", false, 0},
      {"+1", false, 0},       {"0xg", false, 0},                 {"x10", false, 0},
      {"1x10", false, 0},     {"0x0x1", false, 0},               {"5 ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The marker value proves that a refused text leaves the caller's variable untouched.
    ce::DWORD value = 0xDEADBEEF;
    EXPECT_EQ(ParseNumberText(c.text, &value) != 0, c.number);
    EXPECT_EQ(value, c.number ? c.value : 0xDEADBEEF);
  }
  ce::DWORD value = 0;
  // A null text is no number, unlike the empty text.
  EXPECT_FALSE(ParseNumberText(nullptr, &value));
}

// What the target holds after a request the tool carries out.
std::string Stretch(const std::string& source, uint32_t start, uint32_t size, char fill) {
  // With 64 source bytes, start 60 and size 8, substr stops at the end and yields 4 bytes, and
  // resize adds 4 fill bytes. A start of 100 skips substr, which throws for a position beyond the
  // end, and leaves 8 fill bytes.
  std::string out;
  if (start < source.size()) out = source.substr(start, size);
  out.resize(size, fill);
  return out;
}

// Empty covers two outcomes: a requested size of 0, and refusals that come after the target was
// already created.
enum class Target { Absent, Empty, Stretch };

TEST(ResizeFile, CutsExtendsAndRefusesAsAProcess) {
  struct Case {
    const char* name;
    size_t sourceLength;  // bytes of \Data\src.bin (0: no source file)
    const char* target;   // unit path of the target
    const char* start;
    const char* size;
    const char* fill;     // nullptr: not given
    int code;             // exit code
    std::string out;      // all of standard output
    Target targetAfter;  // what the target is afterwards
    // For the other outcomes these two and fillByte are not looked at.
    uint32_t s, n;        // the stretch (Target::Stretch)
    char fillByte;
  };
  const char* kOut = "\\Data\\out.bin";
  // The outcomes fix the order of work. A missing source leaves no target, so the source is opened
  // first; a bad number leaves an empty target, so the target is created before the numbers are
  // judged. The fill is judged only when the stretch passes the source's end: "zz" is accepted for
  // bytes 16 to 31 of 64, "0xZZ" is refused for 60 to 67. The end must stay below 2^32: 0xFFFFFFF0
  // + 16 is exactly 2^32, would wrap to 0, and is refused.
  const std::vector<Case> cases = {
      {"logo block from a short image", 100000, kOut, "0", "0x40000", "0", 0, "", Target::Stretch, 0, 0x40000, 0},
      {"logo block from a long image", 300000, kOut, "0", "0x40000", "0", 0, kNoFill, Target::Stretch, 0, 0x40000, 0},
      {"inside the source: fill not looked at", 64, kOut, "16", "16", "zz", 0, kNoFill, Target::Stretch, 16, 16, 0},
      {"inside the source: no fill given", 64, kOut, "16", "16", nullptr, 0, kNoFill, Target::Stretch, 16, 16, 0},
      {"exactly the whole source", 64, kOut, "0", "64", nullptr, 0, kNoFill, Target::Stretch, 0, 64, 0},
      {"start beyond the end: fill only", 64, kOut, "100", "8", "0xAB", 0, "", Target::Stretch, 100, 8, '\xAB'},
      {"start at the end: fill only", 64, kOut, "64", "3", "7", 0, "", Target::Stretch, 64, 3, 7},
      {"across the end, fill 0x1FF is 0xFF", 64, kOut, "60", "8", "0x1FF", 0, "", Target::Stretch, 60, 8, '\xFF'},
      {"several blocks both ways", 20000, kOut, "8000", "20000", "0x5a", 0, "", Target::Stretch, 8000, 20000, 0x5A},
      {"hex in both cases, 0x alone is 0", 64, kOut, "0x", "0X1f", nullptr, 0, kNoFill, Target::Stretch, 0, 31, 0},
      {"empty start text is 0", 64, kOut, "", "4", nullptr, 0, kNoFill, Target::Stretch, 0, 4, 0},
      {"size 0 whatever the fill", 64, kOut, "100", "0", "junk", 0, kZero, Target::Empty, 0, 0, 0},
      {"size 0x0 without fill", 64, kOut, "0", "0x0", nullptr, 0, kZero, Target::Empty, 0, 0, 0},
      {"start 4294967295", 64, kOut, "4294967295", "1", "0", 5, kUsage + "\nStart address too large !\n", Target::Empty, 0, 0, 0},
      {"start beyond 32 bits", 64, kOut, "0x123456789", "1", "0", 5, kUsage + "\nStart address too large !\n", Target::Empty, 0, 0, 0},
      {"size 0xFFFFFFFF", 64, kOut, "0", "0xFFFFFFFF", "0", 6, kUsage + "\nNew File length too large !\n", Target::Empty, 0, 0, 0},
      {"size beyond 32 bits", 64, kOut, "0", "99999999999", "0", 6, kUsage + "\nNew File length too large !\n", Target::Empty, 0, 0, 0},
      {"end past 4 GiB", 64, kOut, "0xFFFFFFF0", "0x20", "0", 7, kUsage + "\nNew file length or Start Address too large !\n", Target::Empty, 0, 0, 0},
      {"end exactly 4 GiB", 64, kOut, "0xFFFFFFF0", "16", "0", 7, kUsage + "\nNew file length or Start Address too large !\n", Target::Empty, 0, 0, 0},
      {"start 12a", 64, kOut, "12a", "8", "0", 4, kBadNumber, Target::Empty, 0, 0, 0},
      {"negative size", 64, kOut, "0", "-8", "0", 4, kBadNumber, Target::Empty, 0, 0, 0},
      {"fill needed but no number", 64, kOut, "60", "8", "0xZZ", 4, kBadNumber, Target::Empty, 0, 0, 0},
      {"fill needed but not given", 64, kOut, "60", "8", nullptr, 4, kBadNumber, Target::Empty, 0, 0, 0},
      {"missing source", 0, kOut, "0", "8", "0", 2, kUsage + "\nSource file open fail!\n", Target::Absent, 0, 0, 0},
      {"target folder missing", 64, "\\NoSuchFolder\\out.bin", "0", "8", "0", 3, kUsage + "\nOutput file create fail!\n", Target::Absent, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh unit for each case, so a target left by one case cannot satisfy the next.
    TempUnit unit;
    const std::string source = Pattern(c.sourceLength);
    if (c.sourceLength) unit.Write(unit.Host("DATA/src.bin"), source);
    // The child works on a copy of this process's memory. Only its exit code, its output and the
    // files on disk come back.
    const Outcome got = RunAsProcess(
        [&] { return ResizeFile("\\Data\\src.bin", c.target, c.start, c.size, c.fill); });
    EXPECT_EQ(got.exitCode, c.code);
    EXPECT_EQ(got.out, c.out);
    const auto targetHost = unit.Host("DATA/out.bin");
    switch (c.targetAfter) {
      case Target::Absent:
        EXPECT_FALSE(std::filesystem::exists(targetHost));
        break;
      case Target::Empty:
        EXPECT_TRUE(std::filesystem::exists(targetHost));
        EXPECT_EQ(std::filesystem::file_size(targetHost), 0u);
        break;
      case Target::Stretch: {
        const std::string expected = Stretch(source, c.s, c.n, c.fillByte);
        const std::string actual = unit.Read(targetHost);
        EXPECT_EQ(actual.size(), expected.size());
        // Compared as a bool so that a mismatch does not print up to 256 KiB of binary data.
        EXPECT_TRUE(actual == expected) << "target bytes differ";
        break;
      }
    }
    // The source must be unchanged after refusals as well as after successes.
    if (c.sourceLength) {
      EXPECT_EQ(unit.Read(unit.Host("DATA/src.bin")), source);
    }
  }
}

// The old target is 1000 bytes long and the request 4, so leftovers would show if it were not cut.
// The target is also named in another letter case than the file on the host.
TEST(ResizeFile, ReplacesAnExistingTargetAndTakesCodePage936Paths) {
  TempUnit unit;
  unit.Write(unit.Host("DATA/\xE6\x96\x87\xE4\xBB\xB6.bin"), "0123456789");  // 文件.bin in UTF-8 on the host
  unit.Write(unit.Host("DATA/out.bin"), std::string(1000, 'x'));
  const Outcome got = RunAsProcess(
      [] { return ResizeFile("\\DATA\\\xCE\xC4\xBC\xFE.bin", "\\data\\OUT.BIN", "2", "4", nullptr); });
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.out, kNoFill);
  EXPECT_EQ(unit.Read(unit.Host("DATA/out.bin")), "2345");
}

TEST(ResizeFile, ReadOnlyTargetCannotBeCreated) {
  TempUnit unit;
  unit.Write(unit.Host("DATA/src.bin"), "abcd");
  unit.Write(unit.Host("DATA/ro.bin"), "keep");
  ASSERT_TRUE(ce::SetFileAttributesW(u"\\Data\\ro.bin", ce::FILE_ATTRIBUTE_READONLY));
  const Outcome got =
      RunAsProcess([] { return ResizeFile("\\Data\\src.bin", "\\Data\\ro.bin", "0", "2", "0"); });
  // Same code and text as for a missing target folder, and the old content survives the refusal.
  EXPECT_EQ(got.exitCode, 3);
  EXPECT_EQ(got.out, kUsage + "\nOutput file create fail!\n");
  EXPECT_EQ(unit.Read(unit.Host("DATA/ro.bin")), "keep");
}

TEST(WriteFileChecksum, StoresTheSumOfTheOtherWordsAsAProcess) {
  // Values chosen so that sums pass 2^32: w1 + w2 wraps to 0x80000000, and adding w0 gives
  // 0x91223344.
  const uint32_t w0 = 0x11223344, w1 = 0x80000001, w2 = 0xFFFFFFFF, w3 = 0xCAFEBABE;
  const std::string file16 = Word(w0) + Word(w1) + Word(w2) + Word(w3);
  struct Case {
    const char* name;
    std::string bytes;     // the file before ("" and !exists: no file)
    bool exists;
    const char* offset;
    int code;
    std::string out;
    std::string after;     // the file afterwards
  };
  // Overwrites exactly four bytes, so the length stays the same. It works on its own copy, which
  // leaves file16 intact for the other cases.
  auto with = [](std::string bytes, size_t at, uint32_t sum) {
    return bytes.replace(at, 4, Word(sum));
  };
  const std::string outside = "\nAddrees tool long, It is out of file \\Data\\sum.bin !\n";
  // A word is left out when its start lies in the four bytes to be stored; at offset 2 that is the
  // word at 4, while w0 counts with its old value although two of its bytes are overwritten. The
  // whole stored word must fit: 13 + 4 is 17, beyond 16. In 32 bits 4294967294 + 4 would wrap to 2
  // and seem to fit.
  const std::vector<Case> cases = {
      {"last word", file16, true, "12", 0, "", with(file16, 12, w0 + w1 + w2)},
      {"first word, hex", file16, true, "0x0", 0, "", with(file16, 0, w1 + w2 + w3)},
      {"middle word", file16, true, "0X8", 0, "", with(file16, 8, w0 + w1 + w3)},
      {"unaligned: the word at 4 lies in 2..5 and is left out", file16, true, "2", 0, "",
       with(file16, 2, w0 + w2 + w3)},
      {"short last word counts its missing bytes as 0", file16.substr(0, 10), true, "0", 0, "",
       with(file16.substr(0, 10), 0, w1 + (w2 & 0xFFFF))},
      {"short last word after a whole block: its missing bytes are 0, not the block before",
       Pattern(0x2000 + 6), true, "0", 0, "", with(Pattern(0x2000 + 6), 0, SumOfOthers(Pattern(0x2000 + 6), 0))},
      {"13 is out of a 16-byte file", file16, true, "13", 5, outside, file16},
      {"no wrap near 2^32", file16, true, "4294967294", 5, outside, file16},
      {"too short for any word", "abc", true, "0", 5, outside, "abc"},
      {"offset no number", file16, true, "1O", 4, "\nAddr must be 10 radix or 16 radix !\n", file16},
      {"missing file", "", false, "0", 2, "File \\Data\\sum.bin open Error !\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUnit unit;
    const auto host = unit.Host("DATA/sum.bin");
    if (c.exists) unit.Write(host, c.bytes);
    const Outcome got = RunAsProcess([&] { return WriteFileChecksum("\\Data\\sum.bin", c.offset); });
    EXPECT_EQ(got.exitCode, c.code);
    EXPECT_EQ(got.out, c.out);
    // Also shows that a failed open does not create the missing file.
    EXPECT_EQ(std::filesystem::exists(host), c.exists);
    if (c.exists) {
      EXPECT_EQ(unit.Read(host), c.after);
    }
  }
}

TEST(WriteFileChecksum, ReadOnlyFileCannotBeOpened) {
  TempUnit unit;
  unit.Write(unit.Host("DATA/ro.bin"), std::string(8, '\1'));
  ASSERT_TRUE(ce::SetFileAttributesW(u"\\Data\\ro.bin", ce::FILE_ATTRIBUTE_READONLY));
  const Outcome got = RunAsProcess([] { return WriteFileChecksum("\\Data\\ro.bin", "4"); });
  // The offset is valid for 8 bytes, so the read-only attribute alone causes the refusal. It gives
  // the same code as a missing file.
  EXPECT_EQ(got.exitCode, 2);
  EXPECT_EQ(got.out, "File \\Data\\ro.bin open Error !\n");
  EXPECT_EQ(unit.Read(unit.Host("DATA/ro.bin")), std::string(8, '\1'));
}

// The logo flow's two calls: a 256 KiB block whose words, checksum
// included, add up to twice the stored word; a second run stores the same.
TEST(FileTools, LogoBlockChecksumsOverSeveralBlocks) {
  TempUnit unit;
  // Longer than the 0x40000 (262144) bytes asked for, so the block is cut from the image and no
  // fill is used.
  const std::string image = Pattern(300001);
  unit.Write(unit.Host("DATA/QZ01_Logo1.bin"), image);
  const Outcome resize = RunAsProcess([] {
    return ResizeFile("\\Data\\QZ01_Logo1.bin", "\\Data\\QZ01_Logo.bin", "0", "0x40000", "0");
  });
  ASSERT_EQ(resize.exitCode, 0);
  // 0x3FFFC is 0x40000 - 4, the last word of the block.
  const Outcome sum = RunAsProcess([] { return WriteFileChecksum("\\Data\\QZ01_Logo.bin", "0x3FFFC"); });
  ASSERT_EQ(sum.exitCode, 0);
  EXPECT_EQ(sum.out, "");

  const std::string block = unit.Read(unit.Host("DATA/QZ01_Logo.bin"));
  ASSERT_EQ(block.size(), 0x40000u);
  // Everything before the checksum word must still be the image's own bytes.
  EXPECT_EQ(block.substr(0, 0x3FFFC), image.substr(0, 0x3FFFC));
  uint32_t others = 0, all = 0;
  for (size_t i = 0; i < block.size(); i += 4) {
    all += WordAt(block, i);
    if (i != 0x3FFFC) others += WordAt(block, i);
  }
  EXPECT_EQ(WordAt(block, 0x3FFFC), others);
  // The stored word equals the sum of the others, so adding it to them doubles it, modulo 2^32.
  EXPECT_EQ(all, 2 * WordAt(block, 0x3FFFC));

  // The second run finds a checksum already in place. Because that word is left out of the sum,
  // the result is the same; if it were counted, the stored value would double.
  ASSERT_EQ(RunAsProcess([] { return WriteFileChecksum("\\Data\\QZ01_Logo.bin", "0x3FFFC"); }).exitCode, 0);
  EXPECT_EQ(unit.Read(unit.Host("DATA/QZ01_Logo.bin")), block);
}

}  // namespace
