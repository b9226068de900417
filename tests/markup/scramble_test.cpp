// The bulk unscrambler against the byte rule: every byte value, every
// length around the eight-byte steps, and unaligned starts.
#include <gtest/gtest.h>

#include <vector>

#include "markup/scramble.h"

TEST(Scramble, BulkMatchesTheByteRule) {
  std::vector<ce::BYTE> all(256 + 19);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<ce::BYTE>(i * 7 + 3);
  for (size_t start = 0; start < 8; ++start) {
    for (size_t count = 0; start + count <= all.size(); count += (count < 40 ? 1 : 37)) {
      std::vector<ce::BYTE> bulk = all;
      UnscrambleBytes(bulk.data() + start, count);
      for (size_t i = 0; i < all.size(); ++i) {
        const bool inside = i >= start && i < start + count;
        ASSERT_EQ(bulk[i], inside ? UnscrambleByte(all[i]) : all[i])
            << "start " << start << " count " << count << " byte " << i;
      }
    }
  }
  // Every value once, and a round trip through the package tool's direction.
  std::vector<ce::BYTE> values(256);
  for (int v = 0; v < 256; ++v) values[v] = ScrambleByte(static_cast<ce::BYTE>(v));
  UnscrambleBytes(values.data(), values.size());
  for (int v = 0; v < 256; ++v) EXPECT_EQ(values[v], v);
}
