// reader.h - an install package read the way the unit reads it: the length
// word, the manifest loaded into an XmlDocument, and the walk of the root's
// children and of every "RQ" group with the unit's own calls (SeekChild,
// EnterElement, CurrentAttribute, AttributeToInt, ParseHex32, UnitPathOf).
// What `qzpkg info` shows and what `verify` checks both come from here, so
// the two say what the unit would do, malformed manifests included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "markup/xml_document.h"

namespace qzpkg {

// ---- where the bytes come from -------------------------------------------------------

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t Size() const = 0;
  // Reads up to out.size() bytes at `at` (fewer at the end of the data); the
  // count read, or -1 when the read failed.
  virtual std::int64_t ReadAt(std::int64_t at, std::span<unsigned char> out) const = 0;
  // The name used in messages.
  virtual const std::string& Name() const = 0;
};

// A host file, read with pread (no stream buffer in between).
class FileBytes : public ByteSource {
 public:
  // Empty with `error` set when the file cannot be opened or is not a file.
  static std::unique_ptr<FileBytes> Open(const std::filesystem::path& path, std::string& error);
  ~FileBytes() override;
  std::int64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::int64_t at, std::span<unsigned char> out) const override;
  const std::string& Name() const override { return name_; }
  // The file read, whatever its name holds now: open for reading, owned by this.
  int Descriptor() const { return fd_; }

 private:
  FileBytes(int fd, std::int64_t size, std::string name) : fd_(fd), size_(size), name_(std::move(name)) {}
  int fd_;             // open for reading
  std::int64_t size_;  // bytes in the file when opened
  std::string name_;   // the path as given
};

// Bytes in memory (tests, the fuzz target).
class MemoryBytes : public ByteSource {
 public:
  MemoryBytes(std::span<const unsigned char> bytes, std::string name) : bytes_(bytes), name_(std::move(name)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t ReadAt(std::int64_t at, std::span<unsigned char> out) const override;
  const std::string& Name() const override { return name_; }

 private:
  std::span<const unsigned char> bytes_;  // the package
  std::string name_;                      // for messages
};

// ---- the scramble constant -------------------------------------------------------------

struct ScrambleFound {
  std::optional<unsigned> constant;  // empty when no constant fits
  int fitting = 0;                   // constants whose length word and first byte fit
  bool wellFormed = false;           // the chosen one's manifest is well formed
  std::string note;                  // what was found, or why none fits
};

// Tries `preferred` first, then 0..255: a constant fits when its length
// word gives at most 1,000,000 and the manifest's first byte is '<' or
// white space; among several, the first whose manifest is well formed.
ScrambleFound FindScramble(const ByteSource& bytes, unsigned preferred);

// ---- the manifest as the unit loads it -----------------------------------------------

enum class Refusal {
  None,            // the manifest loaded; the unit walks it
  LengthTooLarge,  // the length word is above 1,000,000
  NotLoaded,       // LoadFile returned false (not a well-formed document)
};

struct LoadedPackage {
  std::string name;                  // the package as named in messages
  unsigned scramble = 0;             // the constant the bytes were read with
  std::int64_t fileSize = 0;         // bytes in the package
  std::uint32_t length = 0;          // L, as the length word gives it
  std::int64_t baseOffset = 0;       // L + 2017, where OFFSET 0 lies
  std::int64_t manifestRead = 0;     // manifest bytes the file holds (less than L when cut short)
  std::string plain;                 // those bytes, unscrambled (code page 936)
  std::int64_t wideChars = 0;        // UTF-16 units they convert to
  Refusal refusal = Refusal::None;   // what the unit makes of it
  std::string parserMessage;         // LoadFile's result message (UTF-8)
  std::string unitMessage;           // the message box the unit shows when it refuses (UTF-8)
  XmlDocument doc;                   // the loaded manifest (empty when the length is refused)
  bool ioError = false;              // the bytes could not be read
  std::string ioMessage;             // why
};

// Reads the length word and the manifest with `scramble` and loads the
// manifest as LoadFile does (code page 936, cut at the first NUL, parsed).
std::unique_ptr<LoadedPackage> LoadPackage(const ByteSource& bytes, unsigned scramble);

// ---- the walk --------------------------------------------------------------------------

enum class EntryKind { InstallFile, DeleteFile, DeleteFolder, CreateFolder, PassedOver };

enum class Special {
  None,
  MovedAside,      // \flashdisk\fboot\fstd.dll: the file in place becomes fstd.123 first
  NeverInstalled,  // \flashdisk\windows\simsun_bak.ttc: only its folders are made
};

struct Entry {
  int number = 0;              // 1-based over the entries of every group walked
  int child = 0;               // 1-based child of the root that holds it
  int position = 0;            // 1-based among that group's children
  EntryKind kind = EntryKind::PassedOver;
  Special special = Special::None;
  std::u16string element;      // its element name
  std::u16string className;    // CLASS
  std::u16string filePath;     // FILE_PATH as written (references decoded)
  std::u16string unitPath;     // after "d:\ROOT\" -> "\"; lower-cased for installs, as the unit writes them
  std::u16string folderPath;   // installs: the path the folders are made along (case as written)
  std::int32_t fileFlag = 0;   // FILE_FLAG as the unit reads it
  std::int32_t del = 0;        // DELETE as the unit reads it
  std::int32_t len = 0;        // LEN as the unit reads it
  std::int32_t offset = 0;     // OFFSET as the unit reads it
  std::uint32_t hjy = 0;       // HJY as the unit reads it
  std::u16string lenText;      // the attributes as written ("" when absent)
  std::u16string offsetText;
  std::u16string hjyText;
};

struct Child {
  int number = 0;              // 1-based among the root's children
  std::u16string element;      // its element name
  std::u16string name;         // its NAME attribute
  bool carriedOut = false;     // NAME is "RQ": InstallGroup runs it
  bool givesTotal = false;     // the element the progress total is read from
  int childCount = 0;          // its own children (entries, for a group)
  std::vector<Entry> entries;  // the entries, for a group carried out
};

struct Plan {
  bool hasTotal = false;       // a TOTAL element was found
  std::int32_t total = 0;      // the progress total (0 without one)
  std::u16string totalText;    // its TOTAL attribute as written
  int totalElements = 0;       // children of the root named TOTAL
  std::vector<Child> children; // the root's children in document order
  int counted = 0;             // entries that add a progress step
};

// The unit's walk over a loaded manifest (the document is copied; its
// position does not matter).
Plan WalkManifest(const XmlDocument& doc);

// All entries of the plan in order.
std::vector<const Entry*> EntriesOf(const Plan& plan);

// ---- small helpers shared by the reports -------------------------------------------------

const char* KindText(EntryKind kind);  // "install file", "delete folder", ...
std::string Utf8(std::u16string_view text);
std::string Hex8(std::uint32_t value);  // 8 lower-case hexadecimal digits
std::string HexByte(unsigned value);    // 0x5A

}  // namespace qzpkg
