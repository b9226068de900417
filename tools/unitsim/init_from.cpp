// init_from.cpp - unitsim init --from: a unit image whose file system starts
// as a copy of a folder (a copy of a real unit's disks: FlashDisk, DATA,
// the card's folder, ...), with the read-only attribute where a list says.
//
// The unit sees the read-only attribute as the host's write bits (the
// platform layer keeps it there), so every copied file is made writable
// first and the listed ones are made read-only: the attribute then comes
// from the list alone, not from how the copy happened to lie on the PC.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "common/cli.h"
#include "commands.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

// Letter case aside, with '\' between names: how the unit names a path.
std::string UnitKey(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  if (path.empty() || path.front() != '\\') path.insert(path.begin(), '\\');
  return path;
}

}  // namespace

std::string PrepareUnitCopy(const fs::path& from, const std::optional<fs::path>& readOnlyList, UnitCopy& copy) {
  std::error_code ec;
  copy = {};
  if (!fs::is_directory(from, ec))
    return "--from " + from.string() + ": " + (fs::exists(from, ec) ? "not a folder" : "does not exist");
  copy.from = from;

  // A unit has no links; one that leads out of the folder would copy the
  // PC's files into the image.
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(from);
    if (it->is_symlink(ec))
      return "--from: " + it->path().string() + " is a symbolic link (a unit has none; copy what it points to)";
    if (it->is_directory(ec)) {
      copy.folders.push_back(relative);
    } else if (it->is_regular_file(ec)) {
      copy.files.push_back(relative);
    } else {
      return "--from: " + it->path().string() + " is not a file or a folder";
    }
  }
  if (ec) return "--from " + from.string() + ": " + ec.message();
  std::map<std::string, const fs::path*> byKey;
  for (const fs::path& f : copy.files) byKey[UnitKey("\\" + f.generic_string())] = &f;

  if (readOnlyList) {
    std::ifstream in(*readOnlyList, std::ios::binary);
    if (!in) return "--read-only " + readOnlyList->string() + ": cannot read";
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      line = line.substr(start, line.find_last_not_of(" \t") + 1 - start);
      auto file = byKey.find(UnitKey(line));
      if (file == byKey.end())
        return "--read-only " + readOnlyList->string() + ":" + std::to_string(number) + ": " + line +
               ": no such file in " + from.string();
      copy.readOnly.insert(*file->second);
    }
  }
  return "";
}

std::string CopyUnitFiles(const UnitCopy& copy, const fs::path& fsDir, std::string& report) {
  std::error_code ec;
  for (const fs::path& folder : copy.folders) {
    fs::create_directories(fsDir / folder, ec);
    if (ec) return (fsDir / folder).string() + ": cannot create: " + ec.message();
  }
  std::uintmax_t bytes = 0;
  for (const fs::path& relative : copy.files) {
    const fs::path target = fsDir / relative;
    if (fs::exists(target, ec)) fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::copy_file(copy.from / relative, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return target.string() + ": cannot copy " + (copy.from / relative).string() + ": " + ec.message();
    bytes += fs::file_size(target, ec);
    const bool readOnly = copy.readOnly.count(relative) != 0;
    constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(target, readOnly ? kWrite : fs::perms::owner_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
    if (ec) return target.string() + ": cannot set its attributes: " + ec.message();
  }
  report = tools::Count(static_cast<std::int64_t>(copy.files.size()), "file", "files") + " (" +
           tools::HumanSize(bytes) + ") copied from " + copy.from.string() +
           (copy.readOnly.empty() ? "" : ", " + std::to_string(copy.readOnly.size()) + " of them read-only");
  return "";
}

}  // namespace unitsim
