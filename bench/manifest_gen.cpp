// manifest_gen.cpp - see manifest_gen.h.
#include "manifest_gen.h"

#include <cstdio>
#include <stdexcept>

#include "ce/text.h"

namespace qzbench {

namespace {

constexpr int kEntriesPerGroup = 100;

const char* const kFolders[] = {"FlashDisk\\APP", "FlashDisk\\APP\\Map", "FlashDisk\\FBoot",
                                "DATA\\F_INI", "FlashDisk\\APP\\Voice"};
const char* const kChineseFolders[] = {"导航\\地图数据", "语音\\普通话", "系统设置"};

// Everything in an entry follows from n, so equal sizes give identical manifests.
void AppendEntry(std::string& out, long n) {
  char line[512];
  const bool chinese = n % 16 == 7;
  // Entries 7, 23 and 39 take Chinese folders 1, 2 and 0, so all three come up in turn.
  const char* folder = chinese ? kChineseFolders[n % 3] : kFolders[n % 5];
  const bool isFolder = n % 50 == 49;
  // Lengths spread over 1000 to 900999, entry 1 getting 8919; entry 49 and each fiftieth after it
  // is a folder with length 0.
  const unsigned long len = isFolder ? 0 : 1000 + (n * 7919) % 900000;
  std::snprintf(line, sizeof line,
                "    <FILE CLASS=\"FILE\" FILE_PATH=\"d:\\ROOT\\%s\\file_%06ld.dat\" "
                "FILE_FLAG=\"%d\" DELETE=\"%d\" LEN=\"%lu\" OFFSET=\"%lu\" HJY=\"%08lx\"/>\r\n",
                folder, n, isFolder ? 0 : 1, n % 97 == 3 ? 1 : 0, len,
                static_cast<unsigned long>(n) * 524288UL, (n * 2654435761UL) & 0xFFFFFFFFUL);
  out += line;
}

}  // namespace

std::string MakeManifestUtf8(size_t bytes) {
  std::string out;
  out.reserve(bytes + 4096);
  out += "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<INSTALL>\r\n";
  // The entry count is not known before the end; a fixed-width field keeps
  // the size stable. Its value does not matter to a parse.
  out += "  <TOTAL TOTAL=\"0999999999\"/>\r\n";
  const std::string tail = "</INSTALL>\r\n";
  long n = 0;
  // The root's closing tag is counted in advance. The last group may stop short of 100 entries but
  // is still closed, so the XML stays well-formed.
  while (out.size() + tail.size() < bytes) {
    // Every fourth group is KEEP: entries 300 to 399, then 700 to 799.
    out += n / kEntriesPerGroup % 4 == 3 ? "  <GROUP NAME=\"KEEP\">\r\n" : "  <GROUP NAME=\"RQ\">\r\n";
    for (int i = 0; i < kEntriesPerGroup && out.size() + tail.size() < bytes; ++i) AppendEntry(out, n++);
    out += "  </GROUP>\r\n";
  }
  out += tail;
  return out;
}

std::string ToGbk(const std::string& utf8) {
  std::string gbk;
  if (!ce::Utf16ToGbk(ce::FromUtf8(utf8), gbk)) throw std::runtime_error("manifest text not in code page 936");
  return gbk;
}

std::string MakePackageBytes(const std::string& gbkManifest, unsigned scramble) {
  std::string out(kManifestOffset, '\0');
  const size_t length = gbkManifest.size();
  // Little-endian manifest length inside the header: 1,000,000 becomes 40 42 0F 00 before
  // scrambling.
  for (int i = 0; i < 4; ++i) out[1989 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  out += gbkManifest;
  out.append(4, '\0');
  // Runs last so that the header, the length and the four trailing zeros are scrambled too; the
  // subtraction wraps modulo 256.
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) - scramble);
  return out;
}

}  // namespace qzbench
