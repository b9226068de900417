// unit_file.cpp - see unit_file.h.
#include "unit_file.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "core/image.h"

namespace qzpkg {

namespace fs = std::filesystem;

namespace {

// Builds a temporary unit image with fs and run folders, puts one file into fs under this name,
// and points the platform layer at it. Holding links or copies a host file and WithBytes writes
// given bytes; the destructor removes the folder, so the object must live as long as the file is
// read.
constexpr const char* kFileName = "manifest";  // matches UnitPath()

fs::path MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "qzpkg-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw fs::filesystem_error("cannot make a temporary folder", fs::path(pattern),
                               std::error_code(errno, std::generic_category()));
  return pattern;
}

}  // namespace

UnitFile::UnitFile() : root_(MakeTempFolder()) {
  fs::create_directory(root_ / "fs");
  fs::create_directory(root_ / "run");
}

// A moved-from path need not be empty; clearing it keeps the old object's destructor from deleting
// the folder.
UnitFile::UnitFile(UnitFile&& other) noexcept : root_(std::move(other.root_)) { other.root_.clear(); }

UnitFile::~UnitFile() {
  if (root_.empty()) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

UnitFile UnitFile::Holding(const fs::path& hostFile) {
  UnitFile unit;
  const fs::path target = unit.root_ / "fs" / kFileName;
  // A link costs nothing even for a large package; a copy works across file systems.
  std::error_code linkFailed;
  fs::create_hard_link(hostFile, target, linkFailed);
  if (linkFailed) fs::copy_file(hostFile, target);
  ce::host::SetUnitRoot(unit.root_);
  return unit;
}

UnitFile UnitFile::WithBytes(std::string_view bytes) {
  UnitFile unit;
  const fs::path target = unit.root_ / "fs" / kFileName;
  std::ofstream out(target, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches late write errors.
  out.close();
  if (!out) throw fs::filesystem_error("cannot write", target, std::make_error_code(std::errc::io_error));
  ce::host::SetUnitRoot(unit.root_);
  return unit;
}

}  // namespace qzpkg
