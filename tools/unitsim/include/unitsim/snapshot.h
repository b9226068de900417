// snapshot.h - the state of a unit image before a boot, so that the report
// afterwards can tell what the boot changed.
//
// A snapshot holds every file and folder under fs/ as the unit sees it
// (unit path, size, attributes, a hash of the content), every file of hw/,
// and the size of each log in run/ (the report reads only what was appended
// since). It is kept in run/snapshot.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace unitsim {

// Where a snapshot is kept, relative to the image folder.
inline constexpr const char* kSnapshotFile = "run/snapshot.json";

struct EntryState {
  std::string path;              // fs/: unit path in UTF-8 ("\FlashDisk\FBoot\fstd.dll"); hw/: "hw/dsk9.bin"
  bool folder = false;           // a folder (size and hash are then 0)
  std::uint64_t size = 0;        // bytes
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* as GetFileAttributesW reports them
  std::uint64_t hash = 0;        // ContentHash of the bytes
};

struct Snapshot {
  std::string taken;                              // local time, "2024-05-01 12:00:00"
  std::vector<EntryState> fs;                     // files and folders of fs/, in path order
  std::vector<EntryState> hw;                     // files of hw/, in path order
  std::map<std::string, std::uint64_t> runLogs;   // run/*.log -> size in bytes
};

// A 64-bit hash of a file's bytes: not for security, only to see a change
// of content that keeps the size. "" or what went wrong, naming the file.
std::string ContentHash(const std::filesystem::path& file, std::uint64_t& hash);

// Reads the state of the image at `image` (the folder with fs/). Entries
// the unit cannot name (not UTF-8, characters Windows forbids) are left
// out, as the unit does not see them. Returns "" or the error.
std::string TakeSnapshot(const std::filesystem::path& image, Snapshot& out);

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
