// sum_words.cpp - SumWords32, the word sum behind every HJY checksum.
//
// The sum is taken over files of many megabytes, so the main loop is written
// for the compiler's vectoriser: 64 bytes per step as four groups of four
// 32-bit lanes (memcpy loads, no alignment assumed), each group its own
// accumulator so that the additions do not wait for one another; the lanes
// are added up at the end. Addition modulo 2^32 does not care in which
// order the words come, so this is the same sum as the word-by-word loop.
// (One array of sixteen lanes looks the same but g++ -O2 keeps it in memory
// and runs at a third of the speed.)
#include <bit>
#include <string.h>

#include "updater/checked_copy.h"
#include "markup/scramble.h"

using namespace ce;

namespace {

constexpr DWORD kGroupBytes = 16;                // four lanes: one vector register
constexpr DWORD kStepBytes = 4 * kGroupBytes;    // bytes per step

// Sixteen bytes, and the same sixteen bytes as four 32-bit lanes, in one
// vector register (g++ vector extensions: plain SSE2 on x86-64).
typedef BYTE Bytes16 __attribute__((vector_size(16)));
typedef DWORD Lanes4 __attribute__((vector_size(16)));

// The little-endian word at `p` (1 to 4 bytes; missing high bytes are 0).
DWORD WordAt(const BYTE* p, DWORD bytes) {
  DWORD w = 0;
  for (DWORD i = 0; i < bytes; ++i) w |= static_cast<DWORD>(p[i]) << (8 * i);
  return w;
}

}  // namespace

DWORD SumWords32(const BYTE* data, DWORD count) {
  if (data == NULL || count == 0) return 0;

  DWORD i = 0;
  DWORD sum = 0;
  if constexpr (std::endian::native == std::endian::little) {
    DWORD l0[4] = {0, 0, 0, 0}, l1[4] = {0, 0, 0, 0}, l2[4] = {0, 0, 0, 0}, l3[4] = {0, 0, 0, 0};
    for (; count - i >= kStepBytes; i += kStepBytes) {
      DWORD w0[4], w1[4], w2[4], w3[4];
      memcpy(w0, data + i, kGroupBytes);
      memcpy(w1, data + i + kGroupBytes, kGroupBytes);
      memcpy(w2, data + i + 2 * kGroupBytes, kGroupBytes);
      memcpy(w3, data + i + 3 * kGroupBytes, kGroupBytes);
      for (int k = 0; k < 4; ++k) {
        l0[k] += w0[k];
        l1[k] += w1[k];
        l2[k] += w2[k];
        l3[k] += w3[k];
      }
    }
    for (int k = 0; k < 4; ++k) sum += l0[k] + l1[k] + l2[k] + l3[k];
  }
  for (; count - i >= 4; i += 4) sum += WordAt(data + i, 4);
  if (i < count) sum += WordAt(data + i, count - i);  // the last 1..3 bytes
  return sum;
}

// The unscramble and the sum in one pass over the buffer: each 16 bytes are
// loaded once, unscrambled (a byte-wise add, no carry between bytes), stored
// back and added to their group's lanes, instead of one pass to unscramble
// and another to sum.
DWORD UnscrambleAndSum(BYTE* data, DWORD count) {
  if (data == NULL || count == 0) return 0;

  DWORD i = 0;
  DWORD sum = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const Bytes16 key = Bytes16{} + kPackageScramble;
    Lanes4 l0 = {0, 0, 0, 0}, l1 = {0, 0, 0, 0}, l2 = {0, 0, 0, 0}, l3 = {0, 0, 0, 0};
    for (; count - i >= kStepBytes; i += kStepBytes) {
      Bytes16 b0, b1, b2, b3;
      memcpy(&b0, data + i, kGroupBytes);
      memcpy(&b1, data + i + kGroupBytes, kGroupBytes);
      memcpy(&b2, data + i + 2 * kGroupBytes, kGroupBytes);
      memcpy(&b3, data + i + 3 * kGroupBytes, kGroupBytes);
      b0 += key;
      b1 += key;
      b2 += key;
      b3 += key;
      memcpy(data + i, &b0, kGroupBytes);
      memcpy(data + i + kGroupBytes, &b1, kGroupBytes);
      memcpy(data + i + 2 * kGroupBytes, &b2, kGroupBytes);
      memcpy(data + i + 3 * kGroupBytes, &b3, kGroupBytes);
      l0 += std::bit_cast<Lanes4>(b0);
      l1 += std::bit_cast<Lanes4>(b1);
      l2 += std::bit_cast<Lanes4>(b2);
      l3 += std::bit_cast<Lanes4>(b3);
    }
    const Lanes4 all = l0 + l1 + l2 + l3;
    sum = all[0] + all[1] + all[2] + all[3];
  }
  // The rest (and every byte where words are not little-endian): a whole
  // number of words so far, so the tail's words start where the sum's do.
  UnscrambleBytes(data + i, count - i);
  return sum + SumWords32(data + i, count - i);
}
