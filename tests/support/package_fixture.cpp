// package_fixture.cpp - install packages made in code.
#include "package_fixture.h"

#include <cctype>
#include <cstdio>

#include "markup/scramble.h"
#include "unit_fixture.h"

namespace qztest {

namespace {

// Assembles install packages for tests and reads back what a unit did with them. ManifestWriter
// collects entry texts and payload bytes side by side, and PackageBytes then puts both at fixed
// offsets, scrambling the length word, manifest and payload but not the filler between them.
// HostPathOf and ShownMessages serve the checking side: one finds the host file behind a unit
// path, the other pulls message texts out of the UI log.
constexpr size_t kLengthWordAt = 1989;  // scrambled manifest length
constexpr size_t kManifestAt = 2013;    // first manifest byte
constexpr size_t kPayloadGap = 4;       // filler between manifest and payload

std::string Scrambled(std::string_view plain) {
  std::string out(plain);
  for (char& c : out) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  return out;
}

std::string Entry(const std::string& path, int fileFlag, int remove) {
  return "CLASS=\"FILE\" FILE_PATH=\"" + path + "\" FILE_FLAG=\"" + std::to_string(fileFlag) +
         "\" DELETE=\"" + std::to_string(remove) + "\"";
}

}  // namespace

// The bytes "abcde" make the words 0x64636261 and 0x65, so the sum is 0x646362C6. No bytes give 0.
std::uint32_t PlainWordSum(std::string_view bytes) {
  std::uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = 0;
    for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k)
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    sum += word;
  }
  return sum;
}

std::string HjyOf(std::string_view bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", PlainWordSum(bytes));
  return text;
}

std::string PackageBytes(const PackageParts& parts) {
  // A test can store a length that disagrees with the manifest; the manifest itself is still
  // written whole.
  const std::uint32_t length = parts.lengthWord.value_or(static_cast<std::uint32_t>(parts.manifest.size()));
  std::string out(kLengthWordAt, 'F');  // filler the unit never reads
  std::string word(4, '\0');
  for (int i = 0; i < 4; ++i) word[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  out += Scrambled(word);
  // The length word ends at 1993, so 20 filler bytes bring the manifest to 2013. The word must end
  // at or before kManifestAt, or this unsigned difference wraps.
  out += std::string(kManifestAt - out.size(), 'F');
  out += Scrambled(parts.manifest);
  out += std::string(kPayloadGap, 'F');
  out += Scrambled(parts.payload);
  return out;
}

ManifestWriter::ManifestWriter(std::optional<std::string> total) : total_(std::move(total)) {}

ManifestWriter& ManifestWriter::Group(const std::string& name) {
  groups_.push_back({name, {}});
  return *this;
}

ManifestWriter& ManifestWriter::Raw(const std::string& attributes) {
  // An entry needs a group around it, so the first one added without a group opens one under the
  // default name.
  if (groups_.empty()) Group();
  groups_.back().entries.push_back(attributes);
  return *this;
}

ManifestWriter& ManifestWriter::Install(const std::string& filePath, const std::string& bytes,
                                        std::optional<std::string> hjy) {
  // Taken before the bytes are appended, so OFFSET counts from the start of the payload area.
  // After a first file of 5 bytes, the next gets OFFSET 5, or 8 if Pad added 3 bytes in between.
  const size_t offset = payload_.size();
  payload_ += bytes;
  return Raw(Entry(filePath, 1, 0) + " LEN=\"" + std::to_string(bytes.size()) + "\" OFFSET=\"" +
             std::to_string(offset) + "\" HJY=\"" + hjy.value_or(HjyOf(bytes)) + "\"");
}

ManifestWriter& ManifestWriter::DeleteFile(const std::string& filePath) { return Raw(Entry(filePath, 1, 1)); }
ManifestWriter& ManifestWriter::DeleteFolder(const std::string& filePath) { return Raw(Entry(filePath, 0, 1)); }
ManifestWriter& ManifestWriter::MakeFolder(const std::string& filePath) { return Raw(Entry(filePath, 0, 0)); }

ManifestWriter& ManifestWriter::Pad(const std::string& bytes) {
  payload_ += bytes;
  return *this;
}

// Names and attribute texts go in verbatim, without XML escaping, which is how Raw can produce a
// malformed entry.
std::string ManifestWriter::Text() const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<INSTALL>\r\n";
  if (total_) xml += "<TOTAL TOTAL=\"" + *total_ + "\"/>\r\n";
  for (const Group_& g : groups_) {
    xml += "<GROUP NAME=\"" + g.name + "\">\r\n";
    for (const std::string& e : g.entries) xml += "<ITEM " + e + "/>\r\n";
    xml += "</GROUP>\r\n";
  }
  xml += "</INSTALL>\r\n";
  return xml;
}

std::filesystem::path HostPathOf(const std::filesystem::path& unitFs, const std::string& unitPath) {
  namespace fs = std::filesystem;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  fs::path out = unitFs;
  size_t at = 0;
  // Each pass takes the part up to the next backslash. Leading, doubled and trailing backslashes
  // give empty parts, which are skipped; the last part sets at to size + 1, which ends the loop.
  while (at <= unitPath.size()) {
    size_t end = unitPath.find('\\', at);
    if (end == std::string::npos) end = unitPath.size();
    const std::string part = unitPath.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    std::string name = part;
    std::error_code ec;
    // Once a part is missing, out is no directory any more and the remaining parts are appended as
    // written. The error_code form keeps a missing path from throwing here.
    if (fs::is_directory(out, ec)) {
      for (const auto& e : fs::directory_iterator(out, ec)) {
        if (lower(e.path().filename().string()) == lower(part)) {
          name = e.path().filename().string();
          break;
        }
      }
    }
    out /= name;
  }
  return out;
}

std::vector<std::string> ShownMessages(const std::string& uiLog) {
  std::vector<std::string> texts;
  for (const std::string& event : Events(uiLog)) {
    if (event.rfind("messagebox \"", 0) != 0 || !event.ends_with(" shown")) continue;
    // messagebox "<caption>" "<text>" icon ... shown: the second quoted text.
    size_t at = event.find('"');
    // Counts unescaped quotes after the caption's opening one: the first closes the caption, the
    // second opens the text, the third ends the loop. Characters are therefore kept only while
    // this is 2.
    int quote = 0;
    std::string text;
    bool escaped = false;
    for (++at; at < event.size() && quote < 3; ++at) {
      const char c = event[at];
      // Escapes are consumed in the caption too, so that an escaped quote there does not shift the
      // count.
      if (escaped) {
        escaped = false;
        if (quote != 2) continue;
        switch (c) {
          case 'r': text += '\r'; break;
          case 'n': text += '\n'; break;
          case 't': text += '\t'; break;
          default: text += c; break;
        }
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        ++quote;
      } else if (quote == 2) {
        text += c;
      }
    }
    texts.push_back(text);
  }
  return texts;
}

}  // namespace qztest
