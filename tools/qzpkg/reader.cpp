// reader.cpp - see reader.h.
#include "qzpkg/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ce/text.h"
#include "updater/package.h"
#include "qzpkg/package_format.h"

namespace qzpkg {

namespace {

// Reads a package by the unit's rules and turns its manifest into a plan. The byte sources serve
// positioned reads; FindScramble tries constants on the length word and first manifest byte, using
// LoadPackage to decide between several. LoadPackage unscrambles, converts and parses the
// manifest, keeping read failures (ioError) apart from the unit's refusals (refusal). WalkManifest
// goes through copies of the parsed document and stores one Entry for each child of a carried-out
// group. EntriesOf then flattens the groups in document order.
std::u16string Str(const ce::CString& s) { return s.str(); }

bool IsXmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length word unscrambled as the unit reads it: bytes the file does not
// have count as plain zeros. False when the read failed.
bool ReadLengthWord(const ByteSource& bytes, unsigned scramble, std::uint32_t& length, std::int64_t& got) {
  unsigned char word[4] = {0, 0, 0, 0};
  got = bytes.ReadAt(kLengthWordAt, word);
  if (got < 0) return false;
  // Only bytes really read get the constant; the rest stay zero. With constant 3 and just FE 01 in
  // the file, the word becomes 01 04 00 00, a length of 1025.
  for (std::int64_t i = 0; i < got; ++i) word[i] = static_cast<unsigned char>(word[i] + scramble);
  length = static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
           static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24;
  return true;
}

// Data that ends before the span is full counts as failure here, unlike in ReadAt. An empty span
// succeeds without a read.
bool ReadFully(const ByteSource& bytes, std::int64_t at, std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t n = bytes.ReadAt(at + static_cast<std::int64_t>(done), out.subspan(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ---- byte sources ------------------------------------------------------------------------

std::unique_ptr<FileBytes> FileBytes::Open(const std::filesystem::path& path, std::string& error) {
  const std::string name = path.string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = name + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // ReadAt relies on pread and the size on st_size, which pipes and devices do not serve. No
  // FileBytes owns the descriptor yet, so the refusal has to close it itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = name + (S_ISDIR(st.st_mode) ? ": is a folder" : ": not a regular file");
    ::close(fd);
    return nullptr;
  }
  // Payloads are read front to back; let the kernel read ahead generously.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<FileBytes>(new FileBytes(fd, static_cast<std::int64_t>(st.st_size), name));
}

FileBytes::~FileBytes() { ::close(fd_); }

// A count below the span's size means the end of the file was reached; -1 means a negative
// position or a failed read. pread leaves the shared file position alone, so calls do not depend
// on their order.
std::int64_t FileBytes::ReadAt(std::int64_t at, std::span<unsigned char> out) const {
  if (at < 0) return -1;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      // A signal interrupted the call before it read anything, so the same piece is asked for
      // again.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// Keeps the same contract as the file version. With 10 bytes held, a read of 4 at position 8
// copies 2, and one at position 10 returns 0.
std::int64_t MemoryBytes::ReadAt(std::int64_t at, std::span<unsigned char> out) const {
  if (at < 0) return -1;
  // Has to come before the subtraction below, which is unsigned and would wrap for a position past
  // the end.
  if (at >= Size()) return 0;
  const std::size_t n = std::min(out.size(), bytes_.size() - static_cast<std::size_t>(at));
  std::memcpy(out.data(), bytes_.data() + at, n);
  return static_cast<std::int64_t>(n);
}

// ---- the scramble constant ------------------------------------------------------------------

ScrambleFound FindScramble(const ByteSource& bytes, unsigned preferred) {
  ScrambleFound found;
  unsigned char word[4];
  unsigned char first = 0;
  if (bytes.ReadAt(kLengthWordAt, word) != 4 || bytes.ReadAt(kManifestAt, {&first, 1}) != 1) {
    found.note = "no scramble constant fits: the file has " + std::to_string(bytes.Size()) +
                 " bytes, too few for a package (its manifest starts at offset 2013)";
    return found;
  }
  std::vector<unsigned> candidates;
  for (unsigned k = 0; k < 257; ++k) {
    // Round 0 tries the preferred constant and rounds 1 to 256 try 0 to 255, with the preferred
    // one skipped the second time. It therefore stands first among the candidates whenever it
    // fits.
    const unsigned c = k == 0 ? (preferred & 0xFF) : k - 1;
    if (k > 0 && c == (preferred & 0xFF)) continue;
    std::uint32_t length = 0;
    // The inner cast wraps each sum to one byte, so no carry reaches the next: F0 with constant 20
    // (both hexadecimal) gives 10.
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(word[i] + c)) << (8 * i);
    if (length == 0 || length > kMaxManifest) continue;
    // For one stored byte, each of the five accepted characters is reached by exactly one
    // constant, so at most five candidates remain. A stored 0x97 gives '<' (0x3C) with 0xA5.
    if (!IsXmlSpace(static_cast<unsigned char>(first + c)) && static_cast<unsigned char>(first + c) != '<') continue;
    candidates.push_back(c);
  }
  found.fitting = static_cast<int>(candidates.size());
  if (candidates.empty()) {
    found.note =
        "no scramble constant fits: none gives a manifest length of 1 to 1000000 bytes whose text begins "
        "with '<' or white space (not a package?)";
    return found;
  }
  // Stays the answer when none of several candidates loads; wellFormed tells the two outcomes
  // apart.
  found.constant = candidates.front();
  if (candidates.size() > 1) {
    for (unsigned c : candidates) {
      if (LoadPackage(bytes, c)->refusal == Refusal::None) {
        found.constant = c;
        found.wellFormed = true;
        break;
      }
    }
  } else {
    found.wellFormed = LoadPackage(bytes, *found.constant)->refusal == Refusal::None;
  }
  found.note = "scramble constant " + HexByte(*found.constant) + " found";
  found.note += *found.constant == (preferred & 0xFF) ? " (the build's)" : " (the build's is " + HexByte(preferred) + ")";
  if (candidates.size() > 1)
    found.note += ", " + std::to_string(candidates.size()) + " fit" + (found.wellFormed ? "; the first whose manifest is well formed taken" : "; none gives a well-formed manifest, the first taken");
  return found;
}

// ---- loading -------------------------------------------------------------------------------

std::unique_ptr<LoadedPackage> LoadPackage(const ByteSource& bytes, unsigned scramble) {
  auto p = std::make_unique<LoadedPackage>();
  p->name = bytes.Name();
  p->scramble = scramble & 0xFF;
  p->fileSize = bytes.Size();
  std::int64_t got = 0;
  if (!ReadLengthWord(bytes, p->scramble, p->length, got)) {
    p->ioError = true;
    p->ioMessage = bytes.Name() + ": read failed";
    return p;
  }
  p->baseOffset = BaseOffset(p->length);
  // The limit itself passes: 1000000 is accepted, while 1000001 is refused with "f4241" at the end
  // of the message. The return comes before any manifest byte is read, so plain stays empty.
  if (p->length > kMaxManifest) {
    p->refusal = Refusal::LengthTooLarge;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", p->length);
    p->unitMessage = std::string("\xE8\xAF\xBB\xE9\x85\x8D\xE7\xBD\xAE\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB1\xE8\xB4\xA5"
                                 "\xEF\xBC\x81" "fdgdssadfds56759:") + hex;  // 读配置文件失败！
    return p;
  }

  // LoadFile at 2013 for L bytes: only the bytes the file holds are read.
  const std::int64_t available = std::max<std::int64_t>(0, p->fileSize - kManifestAt);
  // A manifest running past the end of the file is shortened, not refused at this point: with L =
  // 500 in a file of 2100 bytes, 87 are read. Callers detect this by comparing manifestRead with
  // length.
  p->manifestRead = std::min<std::int64_t>(p->length, available);
  p->plain.resize(static_cast<std::size_t>(p->manifestRead));
  std::span<unsigned char> plain(reinterpret_cast<unsigned char*>(p->plain.data()), p->plain.size());
  if (!plain.empty() && !ReadFully(bytes, kManifestAt, plain)) {
    p->ioError = true;
    p->ioMessage = bytes.Name() + ": read failed";
    return p;
  }
  Unscramble(plain, p->scramble);

  // Code page 936 to UTF-16 with the unit's converter; the text ends at the
  // first NUL character.
  std::u16string wide(plain.size(), u'\0');
  int units = 0;
  if (!plain.empty())
    units = ce::MultiByteToWideChar(ce::ANSI_CODE_PAGE, 0, p->plain.data(), static_cast<int>(plain.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  // The buffer had one unit per byte, which is enough because a character of code page 936 takes
  // one or two bytes. Now it shrinks to what was written.
  wide.resize(static_cast<std::size_t>(units));
  // Taken before the cut at the first NUL, so this count includes whatever follows it.
  p->wideChars = units;
  const std::size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  const bool loaded = p->doc.SetText(ce::CString(std::u16string_view(wide)));

  // The message LoadFile leaves: the byte and character counts, then the parser's.
  p->parserMessage = std::to_string(p->manifestRead) + " bytes to " + std::to_string(units) + " wide chars";
  // Fetched whether or not the text loaded, so it must follow SetText and come before the refusal
  // is decided.
  const std::string parser = Utf8(Str(p->doc.GetResultMessage()));
  if (!parser.empty()) p->parserMessage += ", " + parser;
  if (!loaded) {
    p->refusal = Refusal::NotLoaded;
    p->unitMessage = "\xE8\xAF\xBB\xE9\x85\x8D\xE7\xBD\xAE\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB1\xE8\xB4\xA5"
                     "\xEF\xBC\x81" "fdgds4565";  // 读配置文件失败！fdgds4565
  }
  return p;
}

// ---- the walk -------------------------------------------------------------------------------

namespace {

// One child of a group, as InstallGroup treats it; the document stands on
// the child (after EnterElement).
Entry ReadEntry(XmlDocument& g) {
  Entry e;
  e.element = Str(g.ElementName(g.GetCurrentIndex()));
  e.className = Str(g.CurrentAttribute(TEXT("CLASS")));
  e.filePath = Str(g.CurrentAttribute(TEXT("FILE_PATH")));
  e.lenText = Str(g.CurrentAttribute(TEXT("LEN")));
  e.offsetText = Str(g.CurrentAttribute(TEXT("OFFSET")));
  e.hjyText = Str(g.CurrentAttribute(TEXT("HJY")));
  // Numbers lose the spelling of the attribute, so the raw texts above are kept beside them.
  e.fileFlag = AttributeToInt(g, TEXT("FILE_FLAG"));
  e.del = AttributeToInt(g, TEXT("DELETE"));
  e.len = AttributeToInt(g, TEXT("LEN"));
  e.offset = AttributeToInt(g, TEXT("OFFSET"));
  e.hjy = ParseHex32(g.CurrentAttribute(TEXT("HJY")));
  // The class is decided before the flags, so an entry of another class is passed over whatever
  // its FILE_FLAG and DELETE say. It still gets a path for display.
  if (!(g.CurrentAttribute(TEXT("CLASS")) == TEXT("FILE"))) {
    e.kind = EntryKind::PassedOver;
    e.unitPath = Str(UnitPathOf(ce::CString(std::u16string_view(e.filePath))));
    return e;
  }
  ce::CString path = UnitPathOf(g.CurrentAttribute(TEXT("FILE_PATH")));
  // FILE_FLAG 1 means a file and any other value a folder; DELETE 1 removes and any other value
  // installs or creates. So FILE_FLAG 2 with DELETE 0 is CreateFolder.
  if (e.fileFlag == 1) {
    if (e.del == 1) {
      e.kind = EntryKind::DeleteFile;
    } else {
      e.kind = EntryKind::InstallFile;
      e.folderPath = Str(path);  // EnsureFolders gets P before lower-casing
      // Only installs are lower-cased; deletions and folders keep the manifest's spelling. The
      // comparisons below need this step, as their literals are in lower case.
      path.MakeLower();
      if (path == TEXT("\\flashdisk\\fboot\\fstd.dll")) e.special = Special::MovedAside;
      else if (path == TEXT("\\flashdisk\\windows\\simsun_bak.ttc")) e.special = Special::NeverInstalled;
    }
  } else {
    e.kind = e.del == 1 ? EntryKind::DeleteFolder : EntryKind::CreateFolder;
  }
  e.unitPath = Str(path);
  return e;
}

}  // namespace

Plan WalkManifest(const XmlDocument& loaded) {
  Plan plan;
  // The progress total: the first child of the root named TOTAL.
  ce::LONG totalElement = 0;
  {
    // Searching a separate copy leaves the main walk below to start from the document's own
    // position.
    XmlDocument doc(loaded);
    if (doc.SeekChild(TEXT("TOTAL"))) {
      totalElement = doc.GetChildIndex();
      doc.EnterElement();
      plan.hasTotal = true;
      plan.total = AttributeToInt(doc, TEXT("TOTAL"));
      plan.totalText = Str(doc.CurrentAttribute(TEXT("TOTAL")));
      doc.LeaveElement();
    }
  }
  // The root's children, each group handed on as a copy positioned on it.
  XmlDocument doc(loaded);
  int number = 0;
  // An empty name matches every child, and each call moves on to the next. EnterElement and
  // LeaveElement must stay paired in the body, or the search would go on at the wrong level.
  while (doc.SeekChild(TEXT(""))) {
    Child child;
    child.number = static_cast<int>(plan.children.size()) + 1;
    const ce::LONG index = doc.GetChildIndex();
    child.element = Str(doc.ElementName(index));
    // Index 0 stands for no TOTAL found, hence the second test.
    child.givesTotal = index == totalElement && totalElement != 0;
    if (child.element == u"TOTAL") ++plan.totalElements;
    doc.EnterElement();
    child.name = Str(doc.CurrentAttribute(TEXT("NAME")));
    // Children with any other NAME stay in the plan with their childCount, but their entries are
    // not read.
    child.carriedOut = doc.CurrentAttribute(TEXT("NAME")) == TEXT("RQ");
    // The inner search moves only this copy, so doc still stands inside the child when
    // LeaveElement is called.
    XmlDocument group(doc);
    while (group.SeekChild(TEXT(""))) {
      ++child.childCount;
      if (!child.carriedOut) continue;
      group.EnterElement();
      Entry e = ReadEntry(group);
      group.LeaveElement();
      // number runs on across groups while position restarts in each. After a first group of two
      // entries, the next group's first entry has number 3 and position 1.
      e.number = ++number;
      e.child = child.number;
      e.position = child.childCount;
      // Entries passed over take a number too, but are left out of this count.
      if (e.kind != EntryKind::PassedOver) ++plan.counted;
      child.entries.push_back(std::move(e));
    }
    doc.LeaveElement();
    plan.children.push_back(std::move(child));
  }
  return plan;
}

// The pointers lead into the plan itself, so it must outlive the result and its children must not
// change meanwhile.
std::vector<const Entry*> EntriesOf(const Plan& plan) {
  std::vector<const Entry*> out;
  for (const Child& c : plan.children)
    for (const Entry& e : c.entries) out.push_back(&e);
  return out;
}

// ---- helpers -----------------------------------------------------------------------------------

const char* KindText(EntryKind kind) {
  // Having no default lets compilers warn when a new kind lacks a case.
  switch (kind) {
    case EntryKind::InstallFile: return "install file";
    case EntryKind::DeleteFile: return "delete file";
    case EntryKind::DeleteFolder: return "delete folder";
    case EntryKind::CreateFolder: return "create folder";
    case EntryKind::PassedOver: break;
  }
  return "passed over";
}

std::string Utf8(std::u16string_view text) { return ce::ToUtf8(text); }

// Padded to eight lower-case digits: 0x1F gives "0000001f".
std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Only the low byte is shown, in upper case: 0x1A5 gives "0xA5".
std::string HexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
  return text;
}

}  // namespace qzpkg
