// package_fixture.h - install packages made in code for the updater's tests.
//
// A package is a manifest text and a payload area, laid out and scrambled
// as the unit reads them; ManifestWriter writes the manifest and places the
// payload of each file so that LEN, OFFSET and HJY fit, and lets a test
// write any entry by hand where it wants a bad one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qztest {

// The word sum the unit checks (32-bit little-endian words added modulo
// 2^32, the last 1..3 bytes as a word with zeros above), byte by byte: the
// plain reference for tests.
std::uint32_t PlainWordSum(std::string_view bytes);

// HJY text of `bytes`: the sum in lower-case hexadecimal, no leading zeros.
std::string HjyOf(std::string_view bytes);

struct PackageParts {
  std::string manifest;                    // the manifest text (code page 936 bytes), plain
  std::string payload;                     // the payload area, plain
  std::optional<std::uint32_t> lengthWord; // the length word to store (default: manifest size)
};

// The package's bytes: filler, scrambled length word, filler, scrambled
// manifest, filler, scrambled payload.
std::string PackageBytes(const PackageParts& parts);

// A manifest: root INSTALL, an optional TOTAL element, groups of entries.
class ManifestWriter {
 public:
  // `total`: the TOTAL element's value text; none: no TOTAL element.
  explicit ManifestWriter(std::optional<std::string> total = std::nullopt);

  // Starts a group; the entries after it belong to it.
  ManifestWriter& Group(const std::string& name = "RQ");
  // A file to install: its bytes go to the payload area and the entry gets
  // LEN, OFFSET and HJY (`hjy` replaces the right HJY text when given).
  ManifestWriter& Install(const std::string& filePath, const std::string& bytes,
                          std::optional<std::string> hjy = std::nullopt);
  // A file to delete (FILE_FLAG 1, DELETE 1).
  ManifestWriter& DeleteFile(const std::string& filePath);
  // A folder to delete (FILE_FLAG 0, DELETE 1) or to make (DELETE 0).
  ManifestWriter& DeleteFolder(const std::string& filePath);
  ManifestWriter& MakeFolder(const std::string& filePath);
  // An entry with exactly these attributes (`attributes` as written in the tag).
  ManifestWriter& Raw(const std::string& attributes);
  // Payload bytes that no entry names (to move the next OFFSET).
  ManifestWriter& Pad(const std::string& bytes);

  std::string Text() const;  // the manifest
  const std::string& Payload() const { return payload_; }
  // The whole package.
  std::string Package() const { return PackageBytes({Text(), payload_, std::nullopt}); }

 private:
  std::optional<std::string> total_;  // TOTAL value text
  struct Group_ {
    std::string name;                 // NAME attribute
    std::vector<std::string> entries; // attribute texts of the entries
  };
  std::vector<Group_> groups_;        // in document order
  std::string payload_;               // the payload area so far
};

// The host path of a unit path ("\\flashdisk\\app\\x.dll") in `unitFs` (the
// image's fs/), found without regard to letter case as the unit finds it;
// parts that do not exist are taken as written.
std::filesystem::path HostPathOf(const std::filesystem::path& unitFs, const std::string& unitPath);

// The texts of the message boxes that run/ui.log shows, in order (escapes
// of the log undone).
std::vector<std::string> ShownMessages(const std::string& uiLog);

}  // namespace qztest
