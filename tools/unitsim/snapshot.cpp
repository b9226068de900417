// snapshot.cpp - reads, writes and loads the state of a unit image (snapshot.h).
//
// Sections: hashing, walking fs/ and hw/, the JSON file.
#include "unitsim/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ce/files.h"
#include "ce/text.h"
#include "core/host_entry.h"
#include "core/unit_names.h"
#include "common/output.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace unitsim {

namespace {

// Records what a unit image holds as path-sorted lists of entries, and saves that record to or
// loads it from a JSON file inside the image. TakeSnapshot drives the work: Walker covers fs/
// under the names the unit sees, TakeHw covers hw/, and both run regular files through
// ContentHash, while run/ contributes log sizes only. SaveSnapshot and LoadSnapshot are
// counterparts, so EntriesToJson and EntriesFromJson must agree on keys and on the hexadecimal
// form of hashes. Errors travel as text, and an empty string means success.
constexpr const char* kFormat = "unitsim snapshot 1";

// ---- hashing -----------------------------------------------------------------------

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

// One multiply per 8-byte word: fast enough to hash a whole unit at every
// boot, and any changed word changes the result.
struct Hasher {
  // The running state, carried from one Words call to the next. Calls must come in file order, and
  // Finish ends the sequence.
  std::uint64_t h = 0x243F6A8885A308D3ULL;
  std::uint64_t total = 0;

  void Words(const unsigned char* p, size_t n) {  // n a multiple of 8
    for (size_t i = 0; i < n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The multiplier is odd, so this step can be undone modulo 2^64, as can the shift-xor below.
      // Two different words therefore cannot lead from one state to the same next state.
      h = (h ^ w) * kMul;
      h ^= h >> 32;
    }
    total += n;
  }
  std::uint64_t Finish(const unsigned char* tail, size_t n) {  // n < 8
    std::uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(tail[i]) << (8 * i);
    total += n;
    // The tail is padded with zeros, so the byte count has to be mixed in. The one-byte file 41
    // and the two-byte file 41 00 both give w = 0x41, but their totals of 1 and 2 keep them apart.
    h = (h ^ w ^ (total << 8)) * kMul;
    h ^= h >> 29;
    h *= kMul;
    return h ^ (h >> 32);
  }
};

std::string Errno(const fs::path& file, const char* what) {
  // Reads errno, so call it straight after the failing call, before anything else can overwrite
  // the value.
  return file.string() + ": " + what + ": " + std::strerror(errno);
}

// ---- walking fs/ and hw/ -------------------------------------------------------------

std::string UnitChild(const std::string& parent, const std::u16string& name) {
  // The walk starts with an empty parent, so a top entry becomes "\name" and one below it
  // "\name\child".
  return parent + "\\" + ce::ToUtf8(name);
}

// Appends to a list the caller owns, in whatever order the host lists names; TakeSnapshot sorts
// afterwards. The first error stays in `error` and ends the whole walk.
struct Walker {
  std::vector<EntryState>* out;
  std::string error;

  // One folder of fs/: its entries, then the folders below it.
  void Folder(const fs::path& host, const std::string& unitPath) {
    DIR* dir = ::opendir(host.c_str());
    if (!dir) {
      error = Errno(host, "cannot read the folder");
      return;
    }
    // Subfolders wait here until this directory is closed, so the recursion holds one directory
    // handle open at a time, however deep the tree is.
    std::vector<std::pair<fs::path, std::string>> folders;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::optional<std::u16string> unitName = ce::host::UnitNameOf(name);
      if (!unitName) continue;  // invisible to the unit
      fs::path child = host / std::string(name);
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) continue;  // gone meanwhile
      const bool link = S_ISLNK(st.st_mode);
      // lstat has shown whether the name itself is a link. This stat overwrites st with the
      // target's data, so the type and size below describe what the link leads to.
      if (link && ::stat(child.c_str(), &st) != 0) continue;  // a link to nothing
      // Devices, sockets and pipes are left out; opening a pipe to hash it could block until a
      // writer appears.
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      EntryState entry;
      entry.path = UnitChild(unitPath, *unitName);
      entry.attributes = ce::host::HostFileAttributes(child);
      if (S_ISDIR(st.st_mode)) {
        entry.folder = true;
        // A link to a folder is recorded, not followed: it could loop.
        if (!link) folders.emplace_back(child, entry.path);
      } else {
        entry.size = static_cast<std::uint64_t>(st.st_size);
        if (std::string e2 = ContentHash(child, entry.hash); !e2.empty()) {
          error = e2;
          // Leaves the loop rather than the method, so that closedir still runs. The check before
          // each recursion then stops the descent.
          break;
        }
      }
      out->push_back(std::move(entry));
    }
    ::closedir(dir);
    for (const auto& [childHost, childUnit] : folders) {
      if (!error.empty()) return;
      Folder(childHost, childUnit);
    }
  }
};

std::string TakeHw(const fs::path& hw, std::vector<EntryState>& out) {
  std::error_code ec;
  // An image without hw/ is valid and gives an empty list.
  if (!fs::is_directory(hw, ec)) return "";
  for (auto it = fs::recursive_directory_iterator(hw, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    EntryState entry;
    // These paths use forward slashes and the host's spelling, unlike the backslash paths of fs/.
    // The attributes keep their default, as no unit attributes are looked up here.
    entry.path = "hw/" + it->path().lexically_relative(hw).generic_string();
    entry.size = it->file_size(ec);
    if (ec) return it->path().string() + ": " + ec.message();
    if (std::string error = ContentHash(it->path(), entry.hash); !error.empty()) return error;
    out.push_back(std::move(entry));
  }
  // A failed increment also ends the loop, so ec has to be checked here to tell an unreadable
  // folder from the normal end.
  if (ec) return hw.string() + ": cannot read the folder: " + ec.message();
  return "";
}

std::string LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// ---- the JSON file ---------------------------------------------------------------------

std::string Hex64(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

json EntriesToJson(const std::vector<EntryState>& entries) {
  json list = json::array();
  for (const EntryState& e : entries) {
    json j = {{"path", e.path}, {"attributes", e.attributes}};
    if (e.folder) {
      j["folder"] = true;
    } else {
      j["size"] = e.size;
      // Written as text, because JSON readers that keep numbers as doubles would lose low bits of
      // values above 2^53.
      j["hash"] = Hex64(e.hash);
    }
    list.push_back(std::move(j));
  }
  return list;
}

// Throws json exceptions on a malformed entry; LoadSnapshot reports them.
std::vector<EntryState> EntriesFromJson(const json& list) {
  std::vector<EntryState> out;
  for (const json& j : list) {
    EntryState e;
    e.path = j.at("path").get<std::string>();
    e.attributes = j.at("attributes").get<std::uint32_t>();
    // The writer leaves this key out for files, so its absence means a file, and size and hash are
    // then required.
    e.folder = j.value("folder", false);
    if (!e.folder) {
      e.size = j.at("size").get<std::uint64_t>();
      const std::string hash = j.at("hash").get<std::string>();
      size_t used = 0;
      e.hash = std::stoull(hash, &used, 16);
      // stoull stops quietly at the first character that is no digit: "12xy" gives 0x12 with used
      // = 2, and the length of 4 exposes the rest. Text without digits or beyond 64 bits makes
      // stoull itself throw.
      if (used != hash.size() || hash.empty()) throw std::invalid_argument("bad hash \"" + hash + "\"");
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Compares the bytes of the paths, which gives unchanged content the same order in each snapshot.
void SortByPath(std::vector<EntryState>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const EntryState& a, const EntryState& b) { return a.path < b.path; });
}

}  // namespace

// Sets `hash` only on success; after an error the caller's old value is still there.
std::string ContentHash(const fs::path& file, std::uint64_t& hash) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno(file, "cannot read");
  alignas(8) unsigned char buffer[64 * 1024];
  Hasher hasher;
  size_t held = 0;  // bytes in buffer not hashed yet (< 8 between reads)
  for (;;) {
    // New bytes go behind the held ones, so the result does not depend on how the reads are split.
    // Reads of 10 and 6 bytes hash 8, keep 2, then complete the second word, just as one read of
    // 16 would. Since held stays below 8, the space asked for is never zero and n == 0 means end
    // of file.
    ssize_t n = ::read(fd, buffer + held, sizeof buffer - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close, which may change errno.
      std::string error = Errno(file, "cannot read");
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    held += static_cast<size_t>(n);
    const size_t whole = held & ~static_cast<size_t>(7);
    hasher.Words(buffer, whole);
    std::memmove(buffer, buffer + whole, held - whole);
    held -= whole;
  }
  ::close(fd);
  hash = hasher.Finish(buffer, held);
  return "";
}

// Clears `out` first and fills it step by step, so after an error it can hold part of a snapshot.
std::string TakeSnapshot(const fs::path& image, Snapshot& out) {
  out = Snapshot{};
  std::error_code ec;
  const fs::path fsDir = image / "fs";
  if (!fs::is_directory(fsDir, ec)) return image.string() + ": not a unit image (no fs/ folder)";
  out.taken = LocalTime();
  Walker walker{&out.fs, ""};
  walker.Folder(fsDir, "");
  if (!walker.error.empty()) return walker.error;
  SortByPath(out.fs);
  if (std::string error = TakeHw(image / "hw", out.hw); !error.empty()) return error;
  SortByPath(out.hw);
  const fs::path run = image / "run";
  if (fs::is_directory(run, ec)) {
    for (const auto& entry : fs::directory_iterator(run, ec)) {
      if (entry.path().extension() != ".log" || !entry.is_regular_file(ec)) continue;
      out.runLogs[entry.path().filename().string()] = entry.file_size(ec);
    }
  }
  return "";
}

std::string SaveSnapshot(const fs::path& image, const Snapshot& snapshot) {
  json j = {{"format", kFormat},
            {"taken", snapshot.taken},
            {"fs", EntriesToJson(snapshot.fs)},
            {"hw", EntriesToJson(snapshot.hw)},
            {"run", snapshot.runLogs}};
  const fs::path file = image / kSnapshotFile;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return file.parent_path().string() + ": cannot create: " + ec.message();
  // Written beside and renamed, so a snapshot is never half there; the
  // message names the snapshot and says why.
  tools::SafeFile f(file);
  // Host log names need not be valid UTF-8. The replace handler substitutes bad bytes, where the
  // default would throw out of this method.
  if (!f.Open() || !f.Write(j.dump(1, ' ', false, json::error_handler_t::replace) + "\n") || !f.Commit())
    return f.Error();
  return "";
}

// A missing file is no error: the result is "" with `missing` set, so callers must check both
// before using `out`.
std::string LoadSnapshot(const fs::path& image, Snapshot& out, bool& missing) {
  out = Snapshot{};
  const fs::path file = image / kSnapshotFile;
  std::error_code ec;
  missing = !fs::exists(file, ec);
  if (missing) return "";
  std::ifstream f(file, std::ios::binary);
  if (!f) return file.string() + ": cannot read: " + std::strerror(errno);
  std::stringstream text;
  text << f.rdbuf();
  try {
    json j = json::parse(text.str());
    // is_object comes first because value() throws on anything but an object. A different format
    // string is refused here, before its entries are interpreted.
    if (!j.is_object() || j.value("format", "") != kFormat)
      return file.string() + ": not a snapshot of this unitsim (format \"" + kFormat + "\" expected)";
    out.taken = j.value("taken", "");
    out.fs = EntriesFromJson(j.at("fs"));
    out.hw = EntriesFromJson(j.at("hw"));
    out.runLogs = j.at("run").get<std::map<std::string, std::uint64_t>>();
  } catch (const std::exception& e) {
    return file.string() + ": damaged snapshot (" + e.what() + ")";
  }
  return "";
}

// Folds each UTF-16 unit separately, giving a key under which spellings that differ only in case
// are equal.
std::string FoldedPath(const std::string& unitPath) {
  std::u16string units = ce::FromUtf8(unitPath);
  for (char16_t& c : units) c = ce::towlower(c);
  return ce::ToUtf8(units);
}

std::string AttributeNames(std::uint32_t attributes) {
  static const std::pair<std::uint32_t, const char*> kNames[] = {
      {ce::FILE_ATTRIBUTE_READONLY, "read-only"}, {ce::FILE_ATTRIBUTE_HIDDEN, "hidden"},
      {ce::FILE_ATTRIBUTE_SYSTEM, "system"},      {ce::FILE_ATTRIBUTE_DIRECTORY, "folder"},
      {ce::FILE_ATTRIBUTE_ARCHIVE, "archive"},    {ce::FILE_ATTRIBUTE_NORMAL, "normal"},
      {ce::FILE_ATTRIBUTE_TEMPORARY, "temporary"},
  };
  std::string out;
  std::uint32_t rest = attributes;
  for (const auto& [bit, name] : kNames) {
    if (!(attributes & bit)) continue;
    rest &= ~bit;
    out += std::string(out.empty() ? "" : ", ") + name;
  }
  // Bits without a name are shown together in hexadecimal. `rest` has 32 bits, so the first 8 of
  // the 16 digits are zeros and are cut: 0x1003 gives "read-only, hidden, 0x00001000".
  if (rest) out += std::string(out.empty() ? "" : ", ") + "0x" + Hex64(rest).substr(8);
  return out.empty() ? "none" : out;
}

}  // namespace unitsim
