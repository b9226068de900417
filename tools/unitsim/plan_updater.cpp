// plan_updater.cpp - unitsim plan, the updater's work: every entry of the
// card's package against the unit's file system as the entries before it
// leave it, and the updater's steps after them (plan_parts.h).
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "ce/files.h"
#include "qzpkg/check.h"
#include "commands.h"
#include "markup/scramble.h"
#include "plan_parts.h"
#include "unitsim/snapshot.h"
#include "updater/unit_rules.h"

namespace fs = std::filesystem;

namespace unitsim::plan_parts {

// ---- the manifest against the unit's file system ----------------------------------------------

namespace {

constexpr size_t kCopyBuffer = 1 << 20;  // payload bytes pass through this for the checksums

// The unit's file system as the entries before the current one leave it:
// the image as it is, under what the plan has changed so far.
class Overlay {
 public:
  struct Node {
    bool exists = false;
    bool folder = false;
    std::uint64_t size = 0;
  };

  Node Get(const std::u16string& path) const {
    const std::string key = FoldedPath(ce::ToUtf8(path));
    if (auto it = nodes_.find(key); it != nodes_.end()) return it->second;
    for (const std::string& gone : goneFolders_)
      if (key.starts_with(gone)) return {};
    // The image does not change while the plan is made: each path is
    // looked up once (the folders of a large package, once per entry in it).
    if (auto it = image_.find(key); it != image_.end()) return it->second;
    const Here h = Look(path);
    return image_[key] = {h.exists, h.folder, h.size};
  }
  void Set(const std::u16string& path, Node n) { nodes_[FoldedPath(ce::ToUtf8(path))] = n; }

  // Removes a folder and all it holds; returns the files and bytes it held.
  void RemoveTree(const std::u16string& path, int& files, int& folders, std::uint64_t& bytes) {
    const std::string key = FoldedPath(ce::ToUtf8(path));
    const std::string prefix = key + "\\";
    files = folders = 0;
    bytes = 0;
    std::map<std::string, Node> seen;  // everything under it, the plan's state winning
    bool goneBefore = false;
    for (const std::string& g : goneFolders_)
      if (prefix.starts_with(g)) goneBefore = true;
    const Here h = Look(path);
    if (h.folder && !goneBefore && !nodes_.count(key)) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(h.host, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        std::string rel = it->path().lexically_relative(h.host).generic_string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        const std::string sub = FoldedPath(prefix + rel);
        bool inGone = false;
        for (const std::string& g : goneFolders_)
          if (sub.starts_with(g)) inGone = true;
        if (inGone) continue;
        seen[sub] = {true, it->is_directory(ec), it->is_directory(ec) ? 0 : it->file_size(ec)};
      }
    }
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);)
      seen[it->first] = it->second, it = nodes_.erase(it);
    for (const auto& [p, n] : seen) {
      if (!n.exists) continue;
      if (n.folder) ++folders;
      else ++files, bytes += n.size;
    }
    goneFolders_.push_back(prefix);
    nodes_[key] = {};
  }

  // Folders EnsureFolders makes along `path`: every component but the last
  // (`withLast`: the last too) that is missing.
  std::vector<std::u16string> MakeFolders(const std::u16string& path, bool withLast) {
    std::vector<std::u16string> made;
    size_t at = 1;
    for (;;) {
      size_t slash = path.find(u'\\', at);
      if (slash == std::u16string::npos && !withLast) break;
      std::u16string prefix = path.substr(0, slash);
      if (prefix.size() > 1 && prefix.back() != u'\\') {
        Node n = Get(prefix);
        if (!n.exists) {
          Set(prefix, {true, true, 0});
          made.push_back(prefix);
        }
      }
      if (slash == std::u16string::npos) break;
      at = slash + 1;
    }
    return made;
  }

 private:
  std::map<std::string, Node> nodes_;     // folded path -> state the plan gave it
  std::vector<std::string> goneFolders_;  // folded "\path\" of folders removed
  mutable std::unordered_map<std::string, Node> image_;  // folded path -> what the image holds there
};

void PlanEntry(const qzpkg::Entry& e, Overlay& fsNow, EntryPlan& p) {
  using qzpkg::EntryKind;
  p.entry = &e;
  p.path = Utf8(e.unitPath);
  auto made = [&](const std::vector<std::u16string>& folders) {
    for (const std::u16string& f : folders) p.foldersMade.push_back(Utf8(f));
  };
  switch (e.kind) {
    case EntryKind::PassedOver:
      p.action = "passed over";
      p.counted = false;
      p.effect = "passed over: CLASS \"" + Utf8(e.className) + "\" is not \"FILE\"";
      return;
    case EntryKind::DeleteFile: {
      Overlay::Node n = fsNow.Get(e.unitPath);
      p.action = "delete file";
      if (n.exists && !n.folder) {
        p.effect = "deleted (" + Bytes(n.size) + ")";
        p.freed = n.size;
        p.filesDeleted = 1;
        fsNow.Set(e.unitPath, {});
      } else {
        p.effect = n.folder ? "is a folder: nothing happens" : "not there: nothing happens";
      }
      return;
    }
    case EntryKind::DeleteFolder: {
      Overlay::Node n = fsNow.Get(e.unitPath);
      p.action = "delete folder";
      if (!n.exists || !n.folder) {
        p.effect = "not there: nothing happens";
        return;
      }
      std::uint64_t bytes = 0;
      fsNow.RemoveTree(e.unitPath, p.filesDeleted, p.foldersDeleted, bytes);
      p.freed = bytes;
      p.effect = "folder deleted with " + std::to_string(p.filesDeleted) + (p.filesDeleted == 1 ? " file" : " files") +
                 " (" + Bytes(bytes) + ")" +
                 (p.foldersDeleted ? " in " + std::to_string(p.foldersDeleted) +
                                         (p.foldersDeleted == 1 ? " folder" : " folders") + " below it"
                                   : "");
      return;
    }
    case EntryKind::CreateFolder: {
      p.action = "make folder";
      Overlay::Node n = fsNow.Get(e.unitPath);
      made(fsNow.MakeFolders(e.unitPath, true));
      p.effect = n.exists && n.folder ? "already there" : n.exists ? "a file is in the way: not made" : "made";
      if (p.foldersMade.size() > 1) p.effect += " (with " + std::to_string(p.foldersMade.size() - 1) + " above it)";
      return;
    }
    case EntryKind::InstallFile: break;
  }
  made(fsNow.MakeFolders(e.folderPath, false));
  if (e.special == qzpkg::Special::NeverInstalled) {
    p.action = "never installed";
    p.effect = "never installed by the unit; only its folders are made";
    return;
  }
  const std::uint64_t len = e.len > 0 ? static_cast<std::uint64_t>(e.len) : 0;
  std::string moved;
  if (e.special == qzpkg::Special::MovedAside) {
    const std::u16string aside = u"\\flashdisk\\fboot\\fstd.123";
    Overlay::Node old = fsNow.Get(e.unitPath), older = fsNow.Get(aside);
    if (older.exists && !older.folder) p.freed += older.size;
    if (old.exists && !old.folder) {
      // The file in place is moved, not lost: the new one takes its name.
      p.action = "replace";
      p.replacedSize = old.size;
      p.written = len;
      p.effect = "replaces the file of " + Bytes(old.size) + " with " + Bytes(len) + "; the old one is moved to fstd.123" +
                 (older.exists ? " (replacing one of " + Bytes(older.size) + ")" : "");
      fsNow.Set(aside, old);
      fsNow.Set(e.unitPath, {true, false, len});
      return;
    } else {
      moved = "; no fstd.dll in place to move aside" + std::string(older.exists ? " (fstd.123 is deleted)" : "");
      if (older.exists) fsNow.Set(aside, {});
    }
  }
  Overlay::Node n = fsNow.Get(e.unitPath);
  p.written = len;
  if (n.exists && !n.folder) {
    p.action = "replace";
    p.replacedSize = n.size;
    p.freed += n.size;
    p.effect = "replaces the file of " + Bytes(n.size) + " with " + Bytes(len);
  } else if (n.folder) {
    p.action = "replace";
    p.effect = "a folder is in the way: the copy fails";
    p.written = 0;
  } else {
    p.action = "write new";
    p.effect = "new file, " + Bytes(len);
  }
  p.effect += moved;
  if (n.folder) return;
  fsNow.Set(e.unitPath, {true, false, len});
}

constexpr const char* kLongPathBox = "456094375230SXF";
constexpr const char* kNotOpen = "123: file not open !error: sdrwerwef7870 ";

// An entry whose path the unit cannot work on: what it still does (the
// folders EnsureFolders makes on the way, up to the unit's path limit) and
// the message it shows.
void PlanNotCarriedOut(const qzpkg::Entry& e, const UnitPathVerdict& unit, Overlay& fsNow, EntryPlan& p) {
  using qzpkg::EntryKind;
  p.entry = &e;
  p.path = Utf8(e.unitPath);
  p.action = e.kind == EntryKind::InstallFile ? "not installed" : std::string("not carried out (") + qzpkg::KindText(e.kind) + ")";
  p.fails = true;
  p.failure = UnitPathText(e, unit);
  p.effect = std::string("the unit cannot carry this out: ") + UnitPathFaultText(unit.fault);
  if (e.kind == EntryKind::InstallFile || e.kind == EntryKind::CreateFolder) {
    if (unit.fault == kUnitPathTooLong) {
      // Folders are made one by one; those within the limit still are
      // ("\a\b\" with its backslash must stay below 260 units).
      const std::u16string& path = e.kind == EntryKind::InstallFile ? e.folderPath : e.unitPath;
      const size_t cut = path.rfind(u'\\', static_cast<size_t>(kUnitMaxPath - 2));
      if (cut != std::u16string::npos && cut > 0)
        for (const std::u16string& f : fsNow.MakeFolders(path.substr(0, cut + 1) + u"x", false))
          p.foldersMade.push_back(Utf8(f));
    }
  }
  if (unit.failureBox) p.boxes.push_back(p.path + kNotOpen);
}

}  // namespace

// What FinishPackagePlan needs of PlanPackageEntries.
struct PackagePlan::Pending {
  std::unique_ptr<qzpkg::FileBytes> bytes;  // the package, open since its entries were planned
  struct stat st {};                        // its status then
  std::vector<UnitPathVerdict> verdicts;    // the unit's verdict on each entry's path
  qzpkg::CheckResult check;
  bool haveStatus = false;                  // st was taken
  bool checked = false;
};

namespace {

// The bytes of the file `bytes` reads are still those it held with the
// status `was`: the same size and modification time, which every write and
// truncation moves on. (A file renamed over the package's name, or the
// package deleted, leaves the file read as it was.)
bool SameBytes(const qzpkg::FileBytes& bytes, const struct stat& was) {
  struct stat st {};
  if (::fstat(bytes.Descriptor(), &st) != 0) return false;
  return st.st_size == was.st_size && st.st_mtim.tv_sec == was.st_mtim.tv_sec &&
         st.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

}  // namespace

std::string PlanPackage(const std::string& card, PackagePlan& out) {
  std::string error = PlanPackageEntries(card, out);
  CheckPackagePayloads(out);
  FinishPackagePlan(out);
  return error;
}

std::string PlanPackageEntries(const std::string& card, PackagePlan& out) {
  const std::string pkg = "\\" + card + "\\QZGPSINSTALL\\";
  const Here updater = Look(U16(pkg + "Instar_noauto.exe"));
  out.updaterPresent = updater.exists && !updater.folder;
  out.path = pkg + "QQ";
  const Here qq = Look(U16(out.path));
  out.present = qq.exists && !qq.folder;
  std::uint64_t total = 0, freeBytes = 0;
  out.haveSpace = ce::GetDiskFreeSpaceExW(u"\\", &freeBytes, &total, nullptr);
  out.freeNow = freeBytes;
  if (!out.updaterPresent || !out.present) return "";

  std::string error;
  auto pending = std::make_shared<PackagePlan::Pending>();
  pending->bytes = qzpkg::FileBytes::Open(qq.host, error);
  if (!pending->bytes) {
    out.readError = error;
    return "";
  }
  // The status before any of it is read: a change after it shows.
  pending->haveStatus = ::fstat(pending->bytes->Descriptor(), &pending->st) == 0;
  out.loaded = qzpkg::LoadPackage(*pending->bytes, kPackageScramble);
  const qzpkg::LoadedPackage* loaded = out.loaded.get();
  if (loaded->ioError) {
    out.readError = loaded->ioMessage;
    return "";
  }
  if (loaded->refusal != qzpkg::Refusal::None) {
    out.refusal = loaded->unitMessage;
    return "";
  }
  out.walk = std::make_shared<qzpkg::Plan>(qzpkg::WalkManifest(loaded->doc));
  const qzpkg::Plan& plan = *out.walk;
  out.total = plan.total;
  Overlay fsNow;
  for (const qzpkg::Entry* e : qzpkg::EntriesOf(plan)) {
    EntryPlan p;
    // The unit's own limits on the path decide first: an entry it cannot
    // carry out changes nothing but the folders it still makes.
    const UnitPathVerdict unit = e->kind == qzpkg::EntryKind::PassedOver ? UnitPathVerdict{kUnitPathOk, 0, -1, 0, 1, 0}
                                                                          : qzpkg::UnitVerdict(*e);
    if (unit.longPathBox) p.boxes.push_back(kLongPathBox);
    if (!unit.carriedOut && e->special != qzpkg::Special::NeverInstalled) {
      PlanNotCarriedOut(*e, unit, fsNow, p);
    } else {
      PlanEntry(*e, fsNow, p);
      if (unit.longPathBox) p.effect += "; first the unit shows \"" + std::string(kLongPathBox) + "\"";
    }
    pending->verdicts.push_back(unit);
    out.entries.push_back(std::move(p));
  }
  out.pending = std::move(pending);
  return "";
}

namespace {

// The package's bytes as the check reads them, every byte also given to a
// StreamHash in file order: a byte the check passes over (a gap between
// payloads, the end) is read for the hash alone, and one it reads again is
// not hashed again.
class HashingBytes : public qzpkg::ByteSource {
 public:
  HashingBytes(const qzpkg::ByteSource& inner, StreamHash& hash) : inner_(inner), hash_(hash) {}
  std::int64_t Size() const override { return inner_.Size(); }
  const std::string& Name() const override { return inner_.Name(); }
  std::int64_t ReadAt(std::int64_t at, std::span<unsigned char> out) const override {
    if (at > hashedTo_ && !HashTo(at)) return -1;
    const std::int64_t got = inner_.ReadAt(at, out);
    if (got > 0 && at + got > hashedTo_) {
      const std::int64_t from = hashedTo_ - at;  // at <= hashedTo_ here
      hash_.Add(out.data() + from, static_cast<size_t>(got - from));
      hashedTo_ = at + got;
    }
    return got;
  }
  // Hashes the rest, to the end; false when it cannot be read.
  bool Finish() const { return HashTo(inner_.Size()); }

 private:
  bool HashTo(std::int64_t end) const {
    constexpr std::int64_t kChunk = 256 * 1024;
    std::vector<unsigned char> buffer(kChunk);
    while (hashedTo_ < end) {
      const auto want = static_cast<size_t>(std::min(kChunk, end - hashedTo_));
      const std::int64_t got = inner_.ReadAt(hashedTo_, std::span(buffer).first(want));
      if (got <= 0) return false;
      hash_.Add(buffer.data(), static_cast<size_t>(got));
      hashedTo_ += got;
    }
    return true;
  }
  const qzpkg::ByteSource& inner_;
  StreamHash& hash_;
  mutable std::int64_t hashedTo_ = 0;  // bytes [0, hashedTo_) are in the hash
};

}  // namespace

bool CheckPackagePayloads(PackagePlan& out, const std::function<StreamHash*(int fd)>& alsoHash) {
  PackagePlan::Pending* pending = out.pending.get();
  if (!pending || pending->checked || !out.loaded || !out.walk) return false;
  std::vector<unsigned char> buffer(kCopyBuffer);
  StreamHash* hash = alsoHash ? alsoHash(pending->bytes->Descriptor()) : nullptr;
  if (!hash) {
    pending->check = qzpkg::CheckPackage(*pending->bytes, *out.loaded, out.walk.get(), false, buffer);
    pending->checked = true;
    return false;
  }
  HashingBytes bytes(*pending->bytes, *hash);
  pending->check = qzpkg::CheckPackage(bytes, *out.loaded, out.walk.get(), false, buffer);
  pending->checked = true;
  return bytes.Finish();
}

void FinishPackagePlan(PackagePlan& out) {
  const std::shared_ptr<PackagePlan::Pending> pending = std::move(out.pending);
  if (!pending) return;
  CheckPackagePayloads(out);  // unless done already
  static const std::vector<qzpkg::Problem> kNone;
  const bool same = !pending->haveStatus || SameBytes(*pending->bytes, pending->st);
  if (!same) {
    out.changedWhileRead = true;
    out.readError = out.path + " changed while its payloads were read: its entries are not judged";
  }
  const std::vector<qzpkg::Problem>& problems = same ? pending->check.problems : kNone;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    EntryPlan& p = out.entries[i];
    const qzpkg::Entry* e = p.entry;
    const UnitPathVerdict& unit = pending->verdicts[i];
    // A payload with the wrong sum fails on the unit; one that is not whole
    // in the package (cut short on its way to the card, or beyond the
    // positions the unit computes) is a failed read: the package message,
    // and the old file stays.
    for (const qzpkg::Problem& problem : problems) {
      if (problem.entry != e->number || p.action == "never installed" || !unit.carriedOut || p.fails) continue;
      if (problem.code == "checksum") {
        p.fails = true;
        p.failure = problem.text;
        p.boxes.push_back(Utf8(e->unitPath) + " ---CHECKSUM ERROR:54096::...");
      } else if (problem.code == "past-end" || problem.code == "range") {
        p.fails = true;
        p.failure = problem.text;
        p.effect = "not installed: its payload cannot be read; the file on the unit stays as it is";
        p.boxes.push_back(kNotOpen);
      }
    }
    if (e->kind == qzpkg::EntryKind::InstallFile && e->len < 0 && unit.carriedOut &&
        e->special != qzpkg::Special::NeverInstalled) {
      p.fails = true;
      p.failure = "LEN " + std::to_string(e->len) + " is negative: the unit cannot have a buffer for it";
      p.boxes.push_back("Copy file alloc memory failed!");
    }
    if ((p.action == "delete file" && p.effect.starts_with("is a folder")) ||
        (p.action == "make folder" && p.effect.starts_with("a file is in the way"))) {
      p.fails = true;
      p.failure = p.effect;
    }
    if (p.action == "replace" && p.effect == "a folder is in the way: the copy fails") {
      p.fails = true;
      p.failure = "a folder of that name is in the way";
      p.boxes.push_back(Utf8(e->unitPath) + kNotOpen);
    }
    if (p.counted) ++out.steps;
    out.written += p.written;
    out.freed += p.freed;
  }
}

// ---- the finish ------------------------------------------------------------------------------------

void PlanFinish(const std::string& card, const ce::sim::Profile& profile, const PackagePlan& pkg, bool manifestRuns,
                FinishPlan& out) {
  const std::string cardRoot = "\\" + card;
  if (profile.shellPresent && !profile.shellClosesOnRequest) {
    out.shellStays = true;
    out.steps.push_back("the shell's window stays after message 0x8077: \"Error: The Lanucher Window can't exit !\"");
  }
  if (!pkg.updaterPresent) {
    out.steps.push_back("no updater on the card (" + cardRoot +
                        "\\QZGPSINSTALL\\Instar_noauto.exe): the launcher cannot start it; nothing is installed");
    return;
  }
  if (!pkg.present) out.steps.push_back("no package (" + pkg.path + "): the updater says so and installs nothing");
  if (manifestRuns) {
    // Startup.ini is written with the C runtime: its folder must be there
    // (the entries may make it) and the file must not be read-only.
    const Here startup = Look(u"\\FlashDisk\\FBoot\\Startup.ini");
    bool folder = Look(u"\\FlashDisk\\FBoot").folder;
    for (const EntryPlan& e : pkg.entries)
      for (const std::string& f : e.foldersMade)
        if (FoldedPath(f) == FoldedPath("\\FlashDisk\\FBoot")) folder = true;
    if (!folder || startup.folder || startup.readOnly) {
      out.hangs = true;
      out.steps.push_back(std::string("\\FlashDisk\\FBoot\\Startup.ini cannot be created (") +
                          (!folder ? "no folder \\FlashDisk\\FBoot" : startup.folder ? "a folder is in the way" : "read-only") +
                          "): the updater stops there with its dialog on screen; the boot does not finish");
      return;
    }
    out.steps.push_back("\\FlashDisk\\FBoot\\Startup.ini written (24 bytes)");
  } else if (pkg.present) {
    out.steps.push_back("no \\FlashDisk\\FBoot\\Startup.ini: the manifest does not run");
  }
  const Here settings = Look(U16(cardRoot + "\\SystemSettings_Bak.ini"));
  out.steps.push_back(settings.exists ? cardRoot + "\\SystemSettings_Bak.ini copied to \\DATA\\F_INI\\SystemSettings_Bak.ini"
                                      : "no " + cardRoot + "\\SystemSettings_Bak.ini: no settings copy");
  const Here checksum = Look(U16(cardRoot + "\\QZGPSINSTALL\\checksum.txt"));
  out.steps.push_back(checksum.exists ? "checksum.txt copied to \\FlashDisk\\FBoot\\Checksum.txt, made read-only"
                                      : "no checksum.txt on the card: no checksum copy");
  const Here marker = Look(U16(cardRoot + "\\QZGPSINSTALL\\AutoUpdateAp.ini"));
  out.steps.push_back(marker.exists ? "AutoUpdateAp.ini beside the updater: no final message box"
                                    : "message box \"Update complete,Please restart\"");
}

}  // namespace unitsim::plan_parts
