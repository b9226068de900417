// package_format.cpp - scrambling, the word sum in pieces, names the unit
// cannot hold, the scramble constant of the command line.
#include "qzpkg/package_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "ce/text.h"
#include "updater/checked_copy.h"

namespace qzpkg {

namespace {

// Adds `key` to every byte. The fixed inner count lets the compiler turn
// each block into a few vector additions even at -O2.
void AddToBytes(std::span<unsigned char> bytes, unsigned char key) {
  constexpr std::size_t kBlock = 64;
  unsigned char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (std::size_t k = 0; k < kBlock; ++k) p[i + k] = static_cast<unsigned char>(p[i + k] + key);
  for (; i < n; ++i) p[i] = static_cast<unsigned char>(p[i] + key);
}

}  // namespace

void Scramble(std::span<unsigned char> bytes, unsigned constant) {
  AddToBytes(bytes, static_cast<unsigned char>(0x100 - (constant & 0xFF)));
}

void Unscramble(std::span<unsigned char> bytes, unsigned constant) {
  AddToBytes(bytes, static_cast<unsigned char>(constant));
}

void WordSum::Add(std::span<const unsigned char> bytes) {
  std::size_t i = 0;
  // Finish a word left open by the previous piece.
  while (pendingCount_ != 0 && i < bytes.size()) {
    pending_ |= static_cast<std::uint32_t>(bytes[i++]) << (8 * pendingCount_);
    if (++pendingCount_ == 4) {
      sum_ += pending_;
      pending_ = 0;
      pendingCount_ = 0;
    }
  }
  // Whole words in pieces SumWords32 can count (its count is 32-bit).
  constexpr std::size_t kMaxRun = std::size_t{1} << 30;
  while (bytes.size() - i >= 4) {
    const std::size_t run = std::min((bytes.size() - i) / 4 * 4, kMaxRun);
    sum_ += SumWords32(bytes.data() + i, static_cast<ce::DWORD>(run));
    i += run;
  }
  for (; i < bytes.size(); ++i) pending_ |= static_cast<std::uint32_t>(bytes[i]) << (8 * pendingCount_++);
}

std::uint32_t WordSum::Value() const { return sum_ + pending_; }

std::string NameProblem(std::u16string_view component) {
  if (component.empty()) return "an empty name";
  if (component == u"." || component == u"..") return "a name \"" + ce::ToUtf8(component) + "\"";
  for (char16_t c : component) {
    if (c < 0x20) return "a control character in a name";
    if (std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos)
      return std::string("the character '") + static_cast<char>(c) + "' that Windows forbids in names";
  }
  std::string gbk;
  if (!ce::Utf16ToGbk(component, gbk)) return "a name that code page 936 cannot hold";
  return {};
}

}  // namespace qzpkg
