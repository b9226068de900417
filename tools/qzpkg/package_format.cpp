// package_format.cpp - scrambling, the word sum, the manifest slice and the
// unit's attribute readings for qzpkg.
#include "package_format.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "ce/text.h"

namespace qzpkg {

void Scramble(std::span<unsigned char> bytes, unsigned constant) {
  const auto c = static_cast<unsigned char>(constant);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(b - c);
}

void Unscramble(std::span<unsigned char> bytes, unsigned constant) {
  const auto c = static_cast<unsigned char>(constant);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(b + c);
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
  // Plain loop over whole words: the compiler vectorises it.
  std::uint32_t sum = 0;
  const std::size_t whole = i + (bytes.size() - i) / 4 * 4;
  for (; i < whole; i += 4)
    sum += static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[i + 2]) << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24;
  sum_ += sum;
  for (; i < bytes.size(); ++i) pending_ |= static_cast<std::uint32_t>(bytes[i]) << (8 * pendingCount_++);
}

std::uint32_t WordSum::Value() const { return sum_ + pending_; }

ManifestSlice ReadManifest(const std::filesystem::path& package, unsigned constant) {
  ManifestSlice out;
  const std::string name = package.string();
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(package.c_str(), "rb"));
  if (!in) {
    out.error = name + ": cannot open: " + std::strerror(errno);
    out.ioError = true;
    return out;
  }
  unsigned char word[4];
  if (std::fseek(in.get(), kLengthWordAt, SEEK_SET) != 0 || std::fread(word, 1, 4, in.get()) != 4) {
    out.error = name + ": too short for a package (no length word at offset 1989)";
    return out;
  }
  Unscramble(word, constant);
  out.length = static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
               static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24;
  if (out.length > kMaxManifest) {
    out.error = name + ": manifest length " + std::to_string(out.length) +
                " is above 1000000 (wrong --scramble, or not a package)";
    return out;
  }
  out.text.resize(out.length);
  if (std::fseek(in.get(), kManifestAt, SEEK_SET) != 0 ||
      std::fread(out.text.data(), 1, out.length, in.get()) != out.length) {
    out.error = name + ": the manifest of " + std::to_string(out.length) + " bytes runs past the end of the file";
    out.text.clear();
    return out;
  }
  Unscramble({reinterpret_cast<unsigned char*>(out.text.data()), out.text.size()}, constant);
  return out;
}

std::int32_t ParseDecimal(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > std::int64_t{INT32_MAX} + 1) value = std::int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<std::int32_t>(value);
}

std::uint32_t ParseHex32(std::u16string_view text) {
  if (text.empty() || text.size() > 8) return 0;
  std::uint32_t value = 0;
  for (char16_t c : text) {
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    value = value << 4 | digit;
  }
  return value;
}

std::optional<unsigned> ParseScramble(const std::string& text, std::string& error) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > 255 || text[0] == '-') {
    error = "--scramble must be one byte: 0..255 or 0x00..0xFF";
    return std::nullopt;
  }
  return static_cast<unsigned>(v);
}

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
