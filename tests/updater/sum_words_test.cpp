// sum_words_test.cpp - SumWords32 against the plain word-by-word sum, and
// the unscramble done in the same pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "updater/checked_copy.h"
#include "package_fixture.h"
#include "markup/scramble.h"

namespace {

ce::DWORD Sum(const std::string& bytes) {
  return SumWords32(reinterpret_cast<const ce::BYTE*>(bytes.data()), static_cast<ce::DWORD>(bytes.size()));
}

struct SumCase {
  std::string bytes;
  ce::DWORD sum;
};

TEST(SumWords32, KnownSums) {
  const SumCase cases[] = {
      {"", 0},
      {"a", 0x61},
      {"abc", 0x00636261},
      {"abcd", 0x64636261},
      {std::string("\x01\x02\x03\x04\x05", 5), 0x04030206},
      {std::string(8, '\xFF'), 0xFFFFFFFE},  // carries out of 32 bits are lost
      {std::string(64, '\x01'), 16 * 0x01010101u},
      {std::string(67, '\x01'), 16 * 0x01010101u + 0x010101},
  };
  for (const SumCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Sum(c.bytes), c.sum);
  }
  EXPECT_EQ(SumWords32(nullptr, 0), 0u);
}

// Every length from 0 to 40 and every alignment of the first byte, and
// lengths around the vector step, against the byte-by-byte reference.
TEST(SumWords32, AnyLengthAndAlignmentMatchesThePlainSum) {
  std::mt19937 random(7);
  std::vector<ce::BYTE> storage(4096 + 16);
  for (ce::BYTE& b : storage) b = static_cast<ce::BYTE>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {63, 64, 65, 127, 128, 129, 131, 1000, 4093, 4096}) lengths.push_back(n);
  for (size_t start = 0; start < 4; ++start) {
    for (size_t n : lengths) {
      SCOPED_TRACE("start " + std::to_string(start) + " length " + std::to_string(n));
      const ce::BYTE* p = storage.data() + start;
      const std::string copy(reinterpret_cast<const char*>(p), n);
      EXPECT_EQ(SumWords32(p, static_cast<ce::DWORD>(n)), qztest::PlainWordSum(copy));
    }
  }
}

// The lanes are added up at the end: a buffer where each lane wraps many
// times must still give the single sum.
TEST(SumWords32, LargeBufferWrapsLikeOneAccumulator) {
  const std::string bytes(3 * 1024 * 1024 + 3, '\xFE');
  EXPECT_EQ(Sum(bytes), qztest::PlainWordSum(bytes));
}

// The one-pass unscramble and sum gives the bytes UnscrambleByte gives and
// the sum of those, whatever the length (the vector steps, the words after
// them, the last 1..3 bytes) and the alignment; bytes outside the range are
// not touched.
TEST(UnscrambleAndSum, SameBytesAndSumAsTheByteRuleThenTheWordSum) {
  std::mt19937 random(11);
  std::vector<ce::BYTE> stored(4096 + 16);
  for (ce::BYTE& b : stored) b = static_cast<ce::BYTE>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {63, 64, 65, 66, 67, 127, 128, 129, 130, 131, 1000, 4093, 4096}) lengths.push_back(n);
  for (size_t start = 0; start < 4; ++start) {
    for (size_t n : lengths) {
      SCOPED_TRACE("start " + std::to_string(start) + " length " + std::to_string(n));
      std::vector<ce::BYTE> buffer = stored;
      std::string plain;
      for (size_t i = 0; i < n; ++i) plain += static_cast<char>(UnscrambleByte(stored[start + i]));
      const ce::DWORD sum = UnscrambleAndSum(buffer.data() + start, static_cast<ce::DWORD>(n));
      EXPECT_EQ(sum, qztest::PlainWordSum(plain));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + start), n), plain);
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + start, stored.begin()));
      EXPECT_TRUE(std::equal(buffer.begin() + start + n, buffer.end(), stored.begin() + start + n));
    }
  }
  EXPECT_EQ(UnscrambleAndSum(nullptr, 0), 0u);
}

// Every byte value, and lanes that wrap many times over a large buffer.
TEST(UnscrambleAndSum, EveryByteValueAndWrappingLanes) {
  std::string stored(3 * 1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>(i * 7 + (i >> 8));
  std::string plain = stored;
  for (char& c : plain) c = static_cast<char>(UnscrambleByte(static_cast<ce::BYTE>(c)));
  const ce::DWORD sum = UnscrambleAndSum(reinterpret_cast<ce::BYTE*>(stored.data()),
                                         static_cast<ce::DWORD>(stored.size()));
  EXPECT_EQ(stored, plain);
  EXPECT_EQ(sum, qztest::PlainWordSum(plain));
}

}  // namespace
