// snapshot.h - the state of a unit image before a boot, so that the report
// afterwards can tell what the boot changed.
//
// A snapshot holds every file and folder under fs/ as the unit sees it
// (unit path, size, attributes, a hash of the content), every file of hw/,
// and the size of each log in run/ (the report reads only what was appended
// since). It is kept in run/snapshot.json.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace unitsim {

// Where a snapshot is kept, relative to the image folder.
inline constexpr const char* kSnapshotFile = "run/snapshot.json";

// The content hash a snapshot's entries hold. 2: XXH3 of a file's pieces
// of 4 MiB, several pieces read at once; 1: one multiply per word, in the
// snapshots of earlier unitsims (still read, and compared against with
// their own hash).
inline constexpr int kHashVersion = 2;

struct EntryState {
  std::string path;              // fs/: unit path in UTF-8 ("\FlashDisk\FBoot\fstd.dll"); hw/: "hw/dsk9.bin"
  bool folder = false;           // a folder (size and hash are then 0)
  std::uint64_t size = 0;        // bytes
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* as GetFileAttributesW reports them
  std::uint64_t hash = 0;        // ContentHash of the bytes
  // fs/ files: the host file's status when the bytes were hashed, so that a
  // later snapshot takes the hash again instead of reading the file while
  // the file is unchanged (see TakeSnapshot). 0 when not known.
  std::uint64_t device = 0, inode = 0;
  std::int64_t changedNs = 0;  // its status change time (ctime), ns since 1970
  std::int64_t seenNs = 0;     // the clock just before that status was read
  // Files: false when the hash was not taken (no comparison needs it, see
  // Hashing::kForComparison; or DeferredHashes has not put it in); `hash`
  // is then 0.
  bool hashed = true;
  // Hashing::kForComparison: the file is unchanged since `earlier`, which
  // holds it under the same path without a hash (its bytes are the same).
  bool unchangedSinceEarlier = false;
};

struct Snapshot {
  std::string taken;                              // local time, "2024-05-01 12:00:00"
  std::vector<EntryState> fs;                     // files and folders of fs/, in path order
  std::vector<EntryState> hw;                     // files of hw/, in path order
  std::map<std::string, std::uint64_t> runLogs;   // run/*.log -> size in bytes
  int hashVersion = kHashVersion;                 // which ContentHash the entries hold
};

// A 64-bit hash of a file's bytes: not for security, only to see a change
// of content that keeps the size. "" or what went wrong, naming the file.
// `version`: kHashVersion, or 1 to compare against an older snapshot.
std::string ContentHash(const std::filesystem::path& file, std::uint64_t& hash, int version = kHashVersion);

// ContentHash (version 2) of bytes given in order, in pieces of any size:
// the same hash as of a file holding them.
class StreamHash {
 public:
  StreamHash();
  ~StreamHash();
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;
  void Add(const unsigned char* bytes, size_t n);
  std::uint64_t Finish();  // once, after the last Add

 private:
  struct State;
  State* state_;
  std::uint64_t total_ = 0;
};

// The hashes of a snapshot's large files (a piece of 4 MiB or more, last
// written well before the snapshot, by the margin a hash taken over asks
// for), taken after the snapshot (TakeSnapshot with `deferred`) through
// the files as they were opened then, so that the taking can go on beside
// other work.
// The bytes hashed are the file's as it was: another file renamed over its
// name, or the file removed, leaves them as they were; a write into the
// file itself moves its size or modification time on, and its hash is then
// not put in (a comparison finds such a file replaced, as the bytes it held
// are not known).
struct DeferredHashes {
  struct File {
    std::string unitPath;  // the entry's path
    int fd = -1;           // open for reading since the snapshot
    std::uint64_t size = 0;
    timespec modified{};   // st_mtim then
    std::uint64_t hash = 0;
    bool taken = false;    // `hash` holds the bytes of then
    bool elsewhere = false;  // Take leaves it: its hash comes from another reading (PutHash)
  };
  std::vector<File> files;

  DeferredHashes() = default;
  DeferredHashes(DeferredHashes&& other) noexcept : files(std::move(other.files)) { other.files.clear(); }
  DeferredHashes& operator=(DeferredHashes&& other) noexcept;
  DeferredHashes(const DeferredHashes&) = delete;
  DeferredHashes& operator=(const DeferredHashes&) = delete;
  ~DeferredHashes();  // closes the files

  // Reads and hashes every file (but those hashed elsewhere), several at
  // once. Touches nothing but this: it may run on another thread.
  void Take();
  // The file whose bytes `fd` reads (the same file), when it is one of
  // these: then its hash is left to another reading of it, which gives it
  // with PutHash. Null when it is none of them.
  File* HashedElsewhere(int fd);
  // The hash another reading of `file` took (HashedElsewhere): kept when
  // the file is unchanged since the snapshot.
  void PutHash(File& file, std::uint64_t hash);
  // Puts the hashes taken into the entries of `snapshot` (the one that
  // deferred them) and closes the files; a file not read, or changed since,
  // stays without a hash.
  void PutInto(Snapshot& snapshot);
};

// Which files of fs/ a snapshot reads to hash.
enum class Hashing {
  kEvery,          // every file (whose hash is not taken over): a snapshot to keep
  kForComparison,  // only the files CompareEntries against `earlier` looks into: a
                   // file under a path `earlier` has as a file of the same size; the
                   // others are left unhashed (`hashed` false).
};

// Reads the state of the image at `image` (the folder with fs/). Entries
// the unit cannot name (not UTF-8, characters Windows forbids) are left
// out, as the unit does not see them. Returns "" or the error.
//
// With `earlier` (a snapshot of the same image), a file of fs/ whose host
// status is the one `earlier` recorded keeps its hash without being read
// again: the same file (device and inode), the same size and the same
// status change time, which every write, truncation, rename onto it and
// attribute change moves on. That time is only trusted when it lay well
// before the moment the status was read (50 ms, or 2 s on a file system
// that keeps whole seconds), so a change within the same tick of the
// file system's clock cannot pass unseen. The hashes are then of
// `earlier`'s version, so that the two compare.
//
// The files are read after the walk, several at a time (and the pieces of
// a large one side by side); the error is that of the first file in the
// walk's order that cannot be read.
//
// With `deferred` (and no `earlier`), the large files are not read: they
// are opened into `deferred`, their entries wait without a hash until
// DeferredHashes::PutInto (a snapshot may be saved meanwhile: without the
// hash, such a file compares as not known).
std::string TakeSnapshot(const std::filesystem::path& image, Snapshot& out, const Snapshot* earlier = nullptr,
                         Hashing hashing = Hashing::kEvery, DeferredHashes* deferred = nullptr);

// run/snapshot.json of an image: write, read. Load sets `missing` when
// there is no snapshot (and returns "").
std::string SaveSnapshot(const std::filesystem::path& image, const Snapshot& snapshot);
std::string LoadSnapshot(const std::filesystem::path& image, Snapshot& out, bool& missing);

// Key under which two paths are the same entry for the unit: its file
// names compare without regard to letter case.
std::string FoldedPath(const std::string& unitPath);

// Text of an attribute set: "archive, read-only" ("none" for 0).
std::string AttributeNames(std::uint32_t attributes);

}  // namespace unitsim
