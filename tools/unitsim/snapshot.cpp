// snapshot.cpp - reads, writes and loads the state of a unit image (snapshot.h).
//
// Sections: hashing, walking fs/ and hw/, the JSON file.
#include "unitsim/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unordered_map>

#include <xxhash.h>

#include "ce/files.h"
#include "ce/text.h"
#include "core/host_entry.h"
#include "core/unit_names.h"
#include "common/output.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace unitsim {

namespace {

// The format names the hash version: "unitsim snapshot 1" held version 1.
constexpr const char* kFormatPrefix = "unitsim snapshot ";

std::string FormatOf(int hashVersion) { return kFormatPrefix + std::to_string(hashVersion); }

// ---- hashing -----------------------------------------------------------------------

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

// Version 1: one multiply per 8-byte word, each waiting for the one before.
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

// Version 2: XXH3 (the xxHash library: made for hashing at the speed of
// memory, well kept, in every distribution). A file is cut into pieces of
// kPiece bytes, each hashed on its own, so that the pieces of a large file
// can be read side by side; the file's hash is that of its pieces' hashes
// in order, seeded with its length.
constexpr std::uint64_t kPiece = 4 << 20;
// DeferredHashes takes files of at least one piece, and so many at most
// (each holds a descriptor open until its hash is taken).
constexpr std::uint64_t kDeferFrom = kPiece;
constexpr size_t kDeferAtMost = 256;
constexpr size_t kReadChunk = 256 * 1024;  // stays in the second-level cache from read to hash

std::uint64_t CombinePieces(const std::vector<std::uint64_t>& pieces, std::uint64_t bytes) {
  return XXH3_64bits_withSeed(pieces.data(), pieces.size() * sizeof pieces[0], bytes);
}

// Hashes `length` bytes of `fd` from `offset` (fewer when the file ends
// first): the piece's hash, `got` the bytes there were.
bool HashPiece(int fd, std::uint64_t offset, std::uint64_t length, unsigned char* buffer, XXH3_state_t* state,
               std::uint64_t& hash, std::uint64_t& got) {
  XXH3_64bits_reset(state);
  std::uint64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kReadChunk, length - done));
    ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
    XXH3_64bits_update(state, buffer, static_cast<size_t>(n));
  }
  hash = XXH3_64bits_digest(state);
  got = done;
  return true;
}

// Version 1: the whole file, one word after the other.
std::string ContentHash1(const fs::path& file, std::uint64_t& hash) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno(file, "cannot read");
  alignas(8) unsigned char buffer[64 * 1024];
  Hasher hasher;
  size_t held = 0;  // bytes in buffer not hashed yet (< 8 between reads)
  for (;;) {
    ssize_t n = ::read(fd, buffer + held, sizeof buffer - held);
    if (n < 0) {
      if (errno == EINTR) continue;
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

// A file to hash: where it is, its size when its status was read, and
// where the hash goes; `gone` is set when the file was removed since.
struct HashJob {
  fs::path file;
  std::uint64_t size = 0;
  std::uint64_t* hash = nullptr;
  bool gone = false;
  int fd = -1;  // version 2: read through this open file instead of opening `file`
};

// Hashes every job's file: version 2 in pieces on a few threads, version 1
// one file after the other. The error of the first job whose file cannot
// be read, or "". A file no longer there is `gone`, not an error (the walk
// leaves out what went meanwhile, as ever).
std::string HashFiles(std::vector<HashJob>& jobs, int version) {
  if (version == 1) {
    for (HashJob& job : jobs) {
      if (std::string error = ContentHash1(job.file, *job.hash); !error.empty()) {
        if (errno != ENOENT) return error;
        job.gone = true;
      }
    }
    return "";
  }
  // One work item per piece; a file of up to one piece (an empty one too)
  // is one item. The last piece reads on to where the file ends now, so a
  // file that grew since its status was read is hashed whole, and one that
  // shrank is hashed to where it ends.
  struct Item {
    size_t job;
    std::uint64_t offset, length;
  };
  std::vector<Item> items;
  std::vector<size_t> firstItem(jobs.size() + 1);
  for (size_t j = 0; j < jobs.size(); ++j) {
    firstItem[j] = items.size();
    const std::uint64_t size = jobs[j].size;
    for (std::uint64_t at = 0; at == 0 || at < size; at += kPiece) {
      const bool last = at + kPiece >= size;
      items.push_back({j, at, last ? std::numeric_limits<std::uint64_t>::max() - at : kPiece});
    }
  }
  firstItem[jobs.size()] = items.size();
  std::vector<std::uint64_t> pieceHash(items.size()), pieceBytes(items.size());
  std::vector<int> pieceErrno(items.size(), 0);

  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<unsigned char> buffer(kReadChunk);
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < items.size();) {
      const Item& item = items[i];
      const HashJob& job = jobs[item.job];
      const int fd = job.fd >= 0 ? job.fd : ::open(job.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || !state ||
          !HashPiece(fd, item.offset, item.length, buffer.data(), state.get(), pieceHash[i], pieceBytes[i]))
        pieceErrno[i] = errno ? errno : EIO;
      if (fd >= 0 && fd != job.fd) ::close(fd);
    }
  };
  // Reading from the page cache is bound by memory: a few threads are
  // enough, and a small snapshot needs none.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({cores, 4, items.size() / 2});
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  for (size_t j = 0; j < jobs.size(); ++j) {
    std::vector<std::uint64_t> pieces;
    std::uint64_t bytes = 0;
    for (size_t i = firstItem[j]; i < firstItem[j + 1]; ++i) {
      if (pieceErrno[i] == ENOENT && i == firstItem[j]) {
        jobs[j].gone = true;
        break;
      }
      if (pieceErrno[i] != 0) {
        errno = pieceErrno[i];
        return Errno(jobs[j].file, "cannot read");
      }
      pieces.push_back(pieceHash[i]);
      bytes += pieceBytes[i];
      if (pieceBytes[i] < items[i].length) break;  // the file ends here
    }
    *jobs[j].hash = CombinePieces(pieces, bytes);
  }
  return "";
}

// ---- walking fs/ and hw/ -------------------------------------------------------------

std::string UnitChild(const std::string& parent, const std::u16string& name) {
  // The walk starts with an empty parent, so a top entry becomes "\name" and one below it
  // "\name\child".
  return parent + "\\" + ce::ToUtf8(name);
}

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t Now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Nanoseconds(t);
}

// Whether a file time `stampNs` lay far enough before `seenNs` that a
// change after `seenNs` cannot have left the time as it was: a margin
// larger than the file system clock's tick.
bool WellBefore(std::int64_t stampNs, std::int64_t seenNs) {
  const std::int64_t margin = stampNs % 1'000'000'000 == 0 ? 2'000'000'000 : 50'000'000;
  return stampNs + margin <= seenNs;
}

// `was` (hashed then) holds the bytes of the file whose status is `st`.
bool Unchanged(const EntryState& was, const struct stat& st) {
  if (was.changedNs == 0 || was.folder) return false;
  if (was.device != static_cast<std::uint64_t>(st.st_dev) || was.inode != static_cast<std::uint64_t>(st.st_ino) ||
      was.size != static_cast<std::uint64_t>(st.st_size) || was.changedNs != Nanoseconds(st.st_ctim))
    return false;
  // A change after that reading sets a later time unless the file system's
  // clock had not yet moved on from `changedNs`: ask for a margin larger
  // than its tick.
  return WellBefore(was.changedNs, was.seenNs);
}

struct Walker {
  std::vector<EntryState>* out = nullptr;
  std::string error;
  std::unordered_map<std::string, const EntryState*> earlier;  // by unit path
  // Hashing::kForComparison: the sizes of `earlier`'s files by folded path,
  // the entries CompareEntries would look into; null: every file is hashed.
  const std::unordered_map<std::string, std::vector<std::uint64_t>>* compared = nullptr;
  std::vector<std::pair<size_t, fs::path>> toHash;  // index in *out, host file
  DeferredHashes* deferred = nullptr;  // large files are hashed later, through files opened now

  // Opens `host` (status `st`, read at `seenNs`) for a later hash; false
  // when it is not the file `st` describes any more, or was written too
  // shortly before for a later write to be told by its time (hash it now).
  bool Defer(const std::string& unitPath, const fs::path& host, const struct stat& st, std::int64_t seenNs) {
    if (!deferred || static_cast<std::uint64_t>(st.st_size) < kDeferFrom || deferred->files.size() >= kDeferAtMost ||
        !WellBefore(Nanoseconds(st.st_mtim), seenNs))
      return false;
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_size != st.st_size ||
        now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
      ::close(fd);
      return false;
    }
    deferred->files.push_back({unitPath, fd, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    return true;
  }

  bool Compared(const std::string& unitPath, std::uint64_t size) const {
    if (!compared) return true;
    const auto it = compared->find(FoldedPath(unitPath));
    return it != compared->end() && std::find(it->second.begin(), it->second.end(), size) != it->second.end();
  }

  // One folder of fs/: its entries, then the folders below it.
  void Folder(const fs::path& host, const std::string& unitPath) {
    DIR* dir = ::opendir(host.c_str());
    if (!dir) {
      error = Errno(host, "cannot read the folder");
      return;
    }
    std::vector<std::pair<fs::path, std::string>> folders;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::optional<std::u16string> unitName = ce::host::UnitNameOf(name);
      if (!unitName) continue;  // invisible to the unit
      fs::path child = host / std::string(name);
      const std::int64_t seen = Now();  // before the status: see Unchanged
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) continue;  // gone meanwhile
      const bool link = S_ISLNK(st.st_mode);
      if (link && ::stat(child.c_str(), &st) != 0) continue;  // a link to nothing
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
        const auto was = earlier.find(entry.path);
        const bool unchanged = was != earlier.end() && Unchanged(*was->second, st);
        if (unchanged && was->second->hashed) {
          entry.hash = was->second->hash;
          entry.seenNs = was->second->seenNs;  // the bytes are those read then
        } else if (unchanged && compared) {
          // The same bytes as then, whose hash was never taken: the
          // comparison needs no hash to tell.
          entry.hashed = false;
          entry.unchangedSinceEarlier = true;
          entry.seenNs = was->second->seenNs;
        } else if (!Compared(entry.path, entry.size)) {
          entry.hashed = false;
          entry.seenNs = seen;
        } else if (Defer(entry.path, child, st, seen)) {
          entry.hashed = false;  // until DeferredHashes::PutInto
          entry.seenNs = seen;
        } else {
          toHash.emplace_back(out->size(), child);  // read after the walk
          entry.seenNs = seen;
        }
        entry.device = static_cast<std::uint64_t>(st.st_dev);
        entry.inode = static_cast<std::uint64_t>(st.st_ino);
        entry.changedNs = Nanoseconds(st.st_ctim);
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

std::string TakeHw(const fs::path& hw, std::vector<EntryState>& out, int version) {
  std::error_code ec;
  if (!fs::is_directory(hw, ec)) return "";
  for (auto it = fs::recursive_directory_iterator(hw, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    EntryState entry;
    entry.path = "hw/" + it->path().lexically_relative(hw).generic_string();
    entry.size = it->file_size(ec);
    if (ec) return it->path().string() + ": " + ec.message();
    if (std::string error = ContentHash(it->path(), entry.hash, version); !error.empty()) return error;
    out.push_back(std::move(entry));
  }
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
      if (e.hashed) j["hash"] = Hex64(e.hash);  // none: not read (a comparison cannot tell its bytes)
      if (e.changedNs != 0)
        j["status"] = {{"device", e.device}, {"inode", e.inode}, {"changed_ns", e.changedNs}, {"seen_ns", e.seenNs}};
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
    e.folder = j.value("folder", false);
    if (!e.folder) {
      e.size = j.at("size").get<std::uint64_t>();
      if (const auto h = j.find("hash"); h != j.end()) {
        const std::string hash = h->get<std::string>();
        size_t used = 0;
        e.hash = std::stoull(hash, &used, 16);
        if (used != hash.size() || hash.empty()) throw std::invalid_argument("bad hash \"" + hash + "\"");
      } else {
        e.hashed = false;
      }
      if (const auto status = j.find("status"); status != j.end()) {
        e.device = status->at("device").get<std::uint64_t>();
        e.inode = status->at("inode").get<std::uint64_t>();
        e.changedNs = status->at("changed_ns").get<std::int64_t>();
        e.seenNs = status->at("seen_ns").get<std::int64_t>();
      }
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

std::string ContentHash(const fs::path& file, std::uint64_t& hash, int version) {
  if (version == 1) return ContentHash1(file, hash);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return Errno(file, "cannot read");
  std::vector<HashJob> job = {HashJob{file, static_cast<std::uint64_t>(st.st_size), &hash}};
  if (std::string error = HashFiles(job, version); !error.empty()) return error;
  if (!job[0].gone) return "";
  errno = ENOENT;
  return Errno(file, "cannot read");
}

DeferredHashes& DeferredHashes::operator=(DeferredHashes&& other) noexcept {
  if (this != &other) {
    for (File& f : files)
      if (f.fd >= 0) ::close(f.fd);
    files = std::move(other.files);
    other.files.clear();
  }
  return *this;
}

DeferredHashes::~DeferredHashes() {
  for (File& f : files)
    if (f.fd >= 0) ::close(f.fd);
}

namespace {

// The file `f` is as it was at the snapshot: the same size and
// modification time.
bool AsAtTheSnapshot(const DeferredHashes::File& f) {
  struct stat st {};
  return ::fstat(f.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == f.size &&
         st.st_mtim.tv_sec == f.modified.tv_sec && st.st_mtim.tv_nsec == f.modified.tv_nsec;
}

}  // namespace

void DeferredHashes::Take() {
  // One file at a time, the pieces of each several at once (every file here
  // is a piece or more); one that cannot be read stays without a hash.
  for (File& f : files) {
    if (f.fd < 0 || f.taken || f.elsewhere) continue;
    std::vector<HashJob> job = {HashJob{f.unitPath, f.size, &f.hash, false, f.fd}};
    if (!HashFiles(job, kHashVersion).empty()) continue;
    f.taken = AsAtTheSnapshot(f);
  }
}

DeferredHashes::File* DeferredHashes::HashedElsewhere(int fd) {
  struct stat other {};
  if (::fstat(fd, &other) != 0) return nullptr;
  for (File& f : files) {
    struct stat st {};
    if (f.fd >= 0 && !f.taken && ::fstat(f.fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino) {
      f.elsewhere = true;
      return &f;
    }
  }
  return nullptr;
}

void DeferredHashes::PutHash(File& file, std::uint64_t hash) {
  file.hash = hash;
  file.taken = AsAtTheSnapshot(file);
}

struct StreamHash::State {
  XXH3_state_t* piece = XXH3_createState();
  std::uint64_t inPiece = 0;            // bytes of the current piece
  bool pieceOpen = false;               // a piece has been started and not finished
  std::vector<std::uint64_t> pieces;    // hashes of the pieces finished
};

StreamHash::StreamHash() : state_(new State) {}

StreamHash::~StreamHash() {
  XXH3_freeState(state_->piece);
  delete state_;
}

void StreamHash::Add(const unsigned char* bytes, size_t n) {
  State& s = *state_;
  while (n > 0) {
    // A piece is finished only when more bytes come: the last piece of a
    // file whose size is a whole number of pieces is a full one, as
    // HashFiles cuts it.
    if (s.pieceOpen && s.inPiece == kPiece) {
      s.pieces.push_back(XXH3_64bits_digest(s.piece));
      s.pieceOpen = false;
    }
    if (!s.pieceOpen) {
      XXH3_64bits_reset(s.piece);
      s.inPiece = 0;
      s.pieceOpen = true;
    }
    const size_t take = static_cast<size_t>(std::min<std::uint64_t>(n, kPiece - s.inPiece));
    XXH3_64bits_update(s.piece, bytes, take);
    s.inPiece += take;
    total_ += take;
    bytes += take;
    n -= take;
  }
}

std::uint64_t StreamHash::Finish() {
  State& s = *state_;
  if (s.pieceOpen || s.pieces.empty()) {
    if (!s.pieceOpen) XXH3_64bits_reset(s.piece);  // no bytes at all: one empty piece
    s.pieces.push_back(XXH3_64bits_digest(s.piece));
    s.pieceOpen = false;
  }
  return CombinePieces(s.pieces, total_);
}

void DeferredHashes::PutInto(Snapshot& snapshot) {
  for (File& f : files) {
    if (f.taken) {
      auto it = std::lower_bound(snapshot.fs.begin(), snapshot.fs.end(), f.unitPath,
                                 [](const EntryState& e, const std::string& p) { return e.path < p; });
      if (it != snapshot.fs.end() && it->path == f.unitPath && !it->folder) {
        it->hash = f.hash;
        it->hashed = true;
      }
    }
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
  }
  files.clear();
}

std::string TakeSnapshot(const fs::path& image, Snapshot& out, const Snapshot* earlier, Hashing hashing,
                         DeferredHashes* deferred) {
  out = Snapshot{};
  if (deferred) *deferred = DeferredHashes();
  std::error_code ec;
  const fs::path fsDir = image / "fs";
  if (!fs::is_directory(fsDir, ec)) return image.string() + ": not a unit image (no fs/ folder)";
  out.taken = LocalTime();
  if (earlier) out.hashVersion = earlier->hashVersion;
  Walker walker;
  walker.out = &out.fs;
  if (!earlier && out.hashVersion == kHashVersion) walker.deferred = deferred;
  std::unordered_map<std::string, std::vector<std::uint64_t>> compared;
  if (earlier) {
    for (const EntryState& e : earlier->fs) {
      if (e.folder) continue;
      walker.earlier.emplace(e.path, &e);
      // An earlier file without a hash cannot be shown to hold the same bytes.
      if (hashing == Hashing::kForComparison && e.hashed) compared[FoldedPath(e.path)].push_back(e.size);
    }
    if (hashing == Hashing::kForComparison) walker.compared = &compared;
  }
  walker.Folder(fsDir, "");
  if (!walker.error.empty()) return walker.error;
  std::vector<HashJob> jobs;
  for (const auto& [index, file] : walker.toHash) jobs.push_back({file, out.fs[index].size, &out.fs[index].hash});
  if (std::string error = HashFiles(jobs, out.hashVersion); !error.empty()) return error;
  std::vector<bool> gone(out.fs.size());
  for (size_t j = 0; j < jobs.size(); ++j) gone[walker.toHash[j].first] = jobs[j].gone;
  size_t kept = 0;
  for (size_t i = 0; i < out.fs.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) out.fs[kept] = std::move(out.fs[i]);
    ++kept;
  }
  out.fs.resize(kept);
  SortByPath(out.fs);
  if (std::string error = TakeHw(image / "hw", out.hw, out.hashVersion); !error.empty()) return error;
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
  json j = {{"format", FormatOf(snapshot.hashVersion)},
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
  if (!f.Open() || !f.Write(j.dump(1, ' ', false, json::error_handler_t::replace) + "\n") || !f.Commit())
    return f.Error();
  return "";
}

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
    const std::string format = j.is_object() ? j.value("format", "") : "";
    if (format == FormatOf(1)) {
      out.hashVersion = 1;
    } else if (format != FormatOf(kHashVersion)) {
      return file.string() + ": not a snapshot of this unitsim (format \"" + FormatOf(kHashVersion) + "\" expected)";
    }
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
