// unit_file.h - a host file seen through the unit's file calls.
//
// The markup loader reads unit paths only (it is device code). To load a
// host file exactly as the unit does, qzpkg makes a throw-away unit image
// whose fs/ holds the file (a hard link where possible, else a copy), and
// points the platform layer at it for the life of the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qzpkg {

class UnitFile {
 public:
  // The image holds `hostFile` itself. Throws std::filesystem::filesystem_error.
  static UnitFile Holding(const std::filesystem::path& hostFile);
  // The image holds a file with these bytes.
  static UnitFile WithBytes(std::string_view bytes);

  UnitFile(UnitFile&& other) noexcept;
  UnitFile& operator=(UnitFile&&) = delete;
  UnitFile(const UnitFile&) = delete;
  ~UnitFile();  // removes the image

  // The file's path on the unit ("\manifest").
  const char16_t* UnitPath() const { return u"\\manifest"; }

 private:
  UnitFile();
  std::filesystem::path root_;  // the temporary image folder; empty once moved from
};

}  // namespace qzpkg
