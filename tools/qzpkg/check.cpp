// check.cpp - see check.h.
#include "qzpkg/check.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include <nettle/sha2.h>

#include "ce/text.h"
#include "qzpkg/package_format.h"
#include "updater/unit_rules.h"

namespace qzpkg {

namespace {

// Checks a loaded package against what the unit would do with it and gathers every finding in one
// list. CheckPackage first settles the cases that leave nothing to check, then goes through the
// total and the children, the path and attributes of each entry, and the ranges and overlaps of
// the payloads. Only payloads that lie whole in the file go on to StreamPayloads, whose sums are
// compared with the manifest last. Problems writes straight into the result's vector, which must
// outlive it, and the findings are sorted by child and entry at the end.
class Problems {
 public:
  explicit Problems(std::vector<Problem>& out) : out_(out) {}
  // Child 0 and entry 0 stand for the whole package, which sorts ahead of any higher number.
  void Package(const char* code, const std::string& text) { out_.push_back({0, 0, code, text}); }
  void Child(const qzpkg::Child& c, const char* code, const std::string& text) {
    // Entry 0 puts a finding about the child itself ahead of those about its numbered entries.
    out_.push_back({c.number, 0, code, ChildLabel(c) + ": " + text});
  }
  void Entry(const qzpkg::Entry& e, const char* code, const std::string& text) {
    out_.push_back({e.child, e.number, code, EntryLabel(e) + ": " + text});
  }

 private:
  std::vector<Problem>& out_;
};

std::string Quoted(std::u16string_view text) { return "\"" + Utf8(text) + "\""; }

std::string Bytes(const Entry& e) {
  return "(OFFSET " + std::to_string(e.offset) + ", LEN " + std::to_string(e.len) + ")";
}

// The unit's file system ignores letter case.
std::u16string Folded(std::u16string_view path) {
  // The folded copy serves only as a key for comparing; messages show the path as written.
  std::u16string out(path);
  for (char16_t& c : out) c = ce::towlower(c);
  return out;
}

bool IsHexText(std::u16string_view text) {
  // Eight digits fill 32 bits. A sign, a blank or a "0x" prefix fails the test below: "1F" passes,
  // "0x1F" does not.
  if (text.empty() || text.size() > 8) return false;
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
}

// The path the unit works on: "..", drive letters, characters Windows
// forbids in names. One line for each kind of fault.
void PathProblems(const Entry& e, std::u16string_view path, Problems& add) {
  if (path.empty()) {
    add.Entry(e, "path", "no FILE_PATH: the unit works on an empty path");
    return;
  }
  // Each flag remembers that its fault was reported, so a path with three ".." components gives
  // one finding.
  bool dotDot = false, dot = false, drive = false, forbidden = false;
  std::size_t start = 0;
  // `start` ends at size + 1. For \A\b (4 characters) it takes 0, 1, 3 and then 5, giving the
  // parts "", "A" and "b". A trailing backslash makes start equal to the size, which substr allows
  // and which gives an empty part.
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    start = end + 1;
    // Leading, trailing and doubled backslashes give empty parts, which are no fault here.
    if (part.empty()) continue;
    if (part == u"..") {
      if (!dotDot) add.Entry(e, "dot-dot", "the path has a \"..\" component: it would leave its folder");
      dotDot = true;
      continue;
    }
    if (part == u".") {
      if (!dot) add.Entry(e, "name", "the path has a \".\" component");
      dot = true;
      continue;
    }
    // The part must be exactly a letter and a colon. "d:x" is not taken as a drive; its colon is
    // reported as a forbidden character below.
    const bool letter = part.size() == 2 && part[1] == u':' &&
                        ((part[0] >= u'a' && part[0] <= u'z') || (part[0] >= u'A' && part[0] <= u'Z'));
    if (letter) {
      if (!drive)
        add.Entry(e, "drive",
                  "a drive letter \"" + Utf8(part) +
                      "\": the unit has no drives and replaces only the prefix d:\\ROOT\\ (in exactly that case)");
      drive = true;
      // Going on to the next part keeps the colon from being reported a second time as a forbidden
      // character.
      continue;
    }
    for (char16_t c : part) {
      // A backslash cannot turn up here, as the path was split at it. A forward slash can, since
      // it does not split the path, and it counts as forbidden.
      if (c >= 0x20 && std::u16string_view(u"<>:\"/|?*").find(c) == std::u16string_view::npos) continue;
      if (!forbidden) {
        char shown[16];
        if (c < 0x20) std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(c));
        else std::snprintf(shown, sizeof shown, "'%c'", static_cast<char>(c));
        // The cast to char for `shown` loses nothing, because the characters that get there are
        // all ASCII.
        add.Entry(e, "char", std::string("the character ") + shown + " that Windows forbids in names");
      }
      forbidden = true;
      // Ends this part only; the later parts are still looked at for "..", "." and drive letters.
      break;
    }
  }
}

// Streams the payloads through `buffer` in file order: the buffer holds a
// window of the file; every payload that lies in it is summed (and hashed)
// from there, so small payloads cost no read of their own and large ones are
// read in buffer-sized steps. The window is unscrambled just ahead of the
// sum, a cache-sized step at a time, so the sum reads bytes still in the
// cache; bytes before the mark are plain already (payloads may overlap).
bool StreamPayloads(const ByteSource& bytes, unsigned scramble, std::vector<Payload*> order, bool hashes,
                    std::span<unsigned char> buffer, std::string& error) {
  constexpr std::int64_t kStep = 64 * 1024;  // bytes unscrambled and summed at a time
  // Sorting by position lets the window move forward through the file. The entry number settles
  // ties, so the order is the same on every run. `order` is a copy, and the caller's vector keeps
  // its own order.
  std::sort(order.begin(), order.end(), [](const Payload* a, const Payload* b) {
    return a->position != b->position ? a->position < b->position : a->entry->number < b->entry->number;
  });
  // An empty window makes the first payload that has bytes trigger a read.
  std::int64_t windowStart = 0, windowEnd = 0;  // the file bytes the buffer holds
  std::int64_t plainEnd = 0;                    // bytes of the window before this are unscrambled
  for (Payload* p : order) {
    WordSum sum;
    sha256_ctx sha;
    if (hashes) sha256_init(&sha);
    std::int64_t at = p->position;
    const std::int64_t end = at + p->length;
    // A payload of length 0 skips the loop; it still gets the sum of no bytes and counts as read,
    // so its HJY is checked too.
    while (at < end) {
      // The window can also be past `at`: after a long payload has moved it on, an overlapping one
      // that starts a little later in the file needs earlier bytes again.
      if (at < windowStart || at >= windowEnd) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(buffer.size()), bytes.Size() - at));
        const std::int64_t got = bytes.ReadAt(at, buffer.first(want));
        // A short read is fine, as the window then covers what came and the loop reads on from
        // there. Zero has to count as a failure, or the loop would never advance.
        if (got <= 0) {
          error = bytes.Name() + ": read failed at byte " + std::to_string(at);
          return false;
        }
        // Freshly read bytes are all still scrambled, so the mark goes back to the start of the
        // window.
        windowStart = plainEnd = at;
        windowEnd = at + got;
      }
      // Stops at the nearest of the payload's end, the window's end and one step. With a 128 KiB
      // buffer in a large file, a payload at bytes 100 to 200100 is summed up to 65636 and 131172,
      // then, after a second read, up to 196708 and 200100.
      const std::int64_t stop = std::min({end, windowEnd, at + kStep});
      // Bytes before the mark must not go through Unscramble again. One mark is enough because the
      // gap between two payloads is unscrambled along with the next piece, which leaves no
      // scrambled hole behind it.
      if (stop > plainEnd) {
        Unscramble(buffer.subspan(static_cast<std::size_t>(plainEnd - windowStart),
                                  static_cast<std::size_t>(stop - plainEnd)),
                   scramble);
        plainEnd = stop;
      }
      const auto piece = buffer.subspan(static_cast<std::size_t>(at - windowStart), static_cast<std::size_t>(stop - at));
      sum.Add(piece);
      if (hashes) sha256_update(&sha, piece.size(), piece.data());
      at = stop;
    }
    p->sum = sum.Value();
    // Set only after the last byte; when a read fails, this payload and those after it stay
    // unread.
    p->read = true;
    if (hashes) {
      sha256_digest(&sha, SHA256_DIGEST_SIZE, p->sha256.data());
      p->hashed = true;
    }
  }
  return true;
}

}  // namespace

UnitPathVerdict UnitVerdict(const Entry& e) {
  // An install is judged by its folderPath, the other kinds by their unitPath. CheckPackage makes
  // the same choice for its path and duplicate checks, and the two must stay in step.
  const std::u16string& path = e.kind == EntryKind::InstallFile ? e.folderPath : e.unitPath;
  UnitEntryKind kind = kUnitInstallFile;
  switch (e.kind) {
    case EntryKind::DeleteFile: kind = kUnitDeleteFile; break;
    case EntryKind::DeleteFolder: kind = kUnitDeleteFolder; break;
    case EntryKind::CreateFolder: kind = kUnitCreateFolder; break;
    // A passed-over entry would be judged as an install; CheckPackage skips such entries before it
    // asks for a verdict.
    default: break;
  }
  return CheckUnitPath(path.c_str(), static_cast<int>(path.size()), kind);
}

// Returns an empty string when the entry is carried out and no long-path box appears.
std::string UnitPathText(const Entry& e, const UnitPathVerdict& v) {
  const std::string length = std::to_string(v.length) + " characters";
  std::string text;
  if (!v.carriedOut) {
    text = std::string("not carried out by the unit: ") + UnitPathFaultText(v.fault) + " (" + length + ")";
    if (v.longPathBox) text += "; the unit shows \"456094375230SXF\"";
    // When both boxes appear, the long-path one is named first. The text of the failure box starts
    // with the entry's unit path.
    if (v.failureBox)
      text += std::string(v.longPathBox ? " and then" : "; the unit shows") + " \"" + Utf8(e.unitPath) +
              "123: file not open !error: sdrwerwef7870 \"";
  } else if (v.longPathBox) {
    text = "the unit path has " + length + ", more than 256: the unit shows \"456094375230SXF\" before it goes on";
  }
  return text;
}

std::string EntryLabel(const Entry& e) {
  const std::string n = "entry " + std::to_string(e.number);
  return e.filePath.empty() ? n + " (no FILE_PATH)" : n + " " + Quoted(e.filePath);
}

std::string ChildLabel(const Child& c) {
  std::string s = "child " + std::to_string(c.number) + " <" + Utf8(c.element);
  if (!c.name.empty()) s += " NAME=" + Quoted(c.name);
  return s + ">";
}

// `plan` may be null when the manifest did not parse. `buffer` is working space for the payloads
// and its contents are overwritten.
CheckResult CheckPackage(const ByteSource& bytes, const LoadedPackage& package, const Plan* plan, bool hashes,
                         std::span<unsigned char> buffer) {
  CheckResult r;
  Problems add(r.problems);
  if (package.ioError) {
    r.ioError = true;
    r.ioMessage = package.ioMessage;
    return r;
  }
  // Comes before the manifest checks, since a manifest of this length is not read by the unit at
  // all.
  if (package.refusal == Refusal::LengthTooLarge) {
    add.Package("length", "the length word gives a manifest of " + std::to_string(package.length) +
                              " bytes, above the 1000000 the unit reads (a wrong scramble constant, or not a "
                              "package); the unit shows \"" + package.unitMessage + "\" and installs nothing");
    return r;
  }
  // Does not return, so the parser's complaint about a manifest cut short is reported as well.
  if (package.manifestRead < package.length)
    add.Package("manifest", "the file ends " + std::to_string(package.manifestRead) + " bytes into the manifest of " +
                                std::to_string(package.length) + " bytes");
  // `plan` is dereferenced from here on, so a null one has to leave here whatever the refusal
  // says.
  if (package.refusal == Refusal::NotLoaded || plan == nullptr) {
    add.Package("manifest", "the manifest is not well formed (" + package.parserMessage + "); the unit shows \"" +
                                package.unitMessage + "\" and installs nothing");
    return r;
  }

  if (!plan->hasTotal)
    add.Package("total", "no TOTAL element: the progress total stays 0 while the unit carries out " +
                             std::to_string(plan->counted) + " entries");
  else if (plan->total != plan->counted)
    add.Package("total", "TOTAL is " + std::to_string(plan->total) + " but the unit carries out " +
                             std::to_string(plan->counted) + " entries");
  for (const Child& c : plan->children) {
    // The child that gives the total is left out here, so a TOTAL element that gets past this line
    // is a further one.
    if (c.carriedOut || c.givesTotal) continue;
    if (c.element == u"TOTAL")
      add.Child(c, "total", "a second TOTAL element: the unit reads only the first");
    else
      add.Child(c, "group", "passed over by the unit: its NAME is not \"RQ\"" +
                                (c.childCount == 0   ? std::string()
                                 : c.childCount == 1 ? std::string("; its entry is never carried out")
                                                     : "; its " + std::to_string(c.childCount) +
                                                           " entries are never carried out"));
  }

  std::map<std::u16string, const Entry*> seen;  // folded unit path -> first entry
  const std::vector<const Entry*> entries = EntriesOf(*plan);
  for (const Entry* e : entries) {
    if (e->kind == EntryKind::PassedOver) {
      add.Entry(*e, "class", "passed over by the unit: its CLASS " + Quoted(e->className) + " is not \"FILE\"");
      // The unit does nothing with such an entry, so its path is neither checked nor remembered
      // for duplicates.
      continue;
    }
    const std::u16string& path = e->kind == EntryKind::InstallFile ? e->folderPath : e->unitPath;
    PathProblems(*e, path, add);
    // The unit's own limits; characters, ".." and drive letters are named above.
    const UnitPathVerdict unit = UnitVerdict(*e);
    // Only the limits of length and depth are reported here, as the other faults would repeat
    // PathProblems. The code is "long-path" when the unit still carries the entry out and
    // "unit-path" when it does not.
    if (e->special != Special::NeverInstalled &&
        (unit.longPathBox || unit.fault == kUnitPathTooLong || unit.fault == kUnitPathNameTooLong ||
         unit.fault == kUnitPathTooDeep))
      add.Entry(*e, unit.carriedOut ? "long-path" : "unit-path", UnitPathText(*e, unit));
    if (!path.empty()) {
      // emplace keeps the first entry for a path, so a third use of it also names the first.
      // \A\B.txt and \a\b.TXT share a key, and the remark on letter case is added only when the
      // spellings differ.
      const auto [it, fresh] = seen.emplace(Folded(path), e);
      if (!fresh)
        add.Entry(*e, "duplicate", "the same unit path as " + EntryLabel(*it->second) +
                                       (path == (it->second->kind == EntryKind::InstallFile ? it->second->folderPath
                                                                                             : it->second->unitPath)
                                            ? std::string()
                                            : " (letter case aside, as the unit's file system compares)"));
    }
    // What follows concerns payloads, which only installs have.
    if (e->kind != EntryKind::InstallFile) continue;
    if (e->special == Special::NeverInstalled)
      add.Entry(*e, "never-installed", "never installed: the unit makes only the folders of " + Utf8(e->unitPath));
    if (e->lenText.empty()) add.Entry(*e, "attribute", "no LEN (the unit reads 0)");
    if (e->offsetText.empty()) add.Entry(*e, "attribute", "no OFFSET (the unit reads 0)");
    if (e->hjyText.empty())
      add.Entry(*e, "attribute", "no HJY (the unit expects the sum 00000000)");
    else if (!IsHexText(e->hjyText))
      add.Entry(*e, "hjy", "HJY " + Quoted(e->hjyText) + " is not 1 to 8 hexadecimal digits (the unit reads " +
                               Hex8(e->hjy) + ")");
    if (e->len < 0) add.Entry(*e, "negative", "negative LEN " + std::to_string(e->len));
    if (e->offset < 0) add.Entry(*e, "negative", "negative OFFSET " + std::to_string(e->offset));
  }

  // Payload bounds; the ones inside the file are read.
  r.payloads.reserve(entries.size());
  for (const Entry* e : entries)
    if (e->kind == EntryKind::InstallFile) r.payloads.push_back({e, package.baseOffset + e->offset});
  // These point into r.payloads, which is complete by now and must not grow any more, or the
  // pointers would dangle.
  std::vector<Payload*> inside;  // whole in the file
  for (Payload& p : r.payloads) {
    const Entry& e = *p.entry;
    // Already reported as negative above; the range tests below would make no sense for them.
    if (e.len < 0 || e.offset < 0) continue;
    // Tests where the payload starts, and comes first, so one that starts too far out gets this
    // finding and not "past-end" too.
    if (p.position > kMaxPosition) {
      add.Entry(e, "range", "its bytes " + Bytes(e) + " would lie at " + std::to_string(p.position) +
                                ", beyond the signed 32-bit positions the unit computes (at most 2147483647)");
    } else if (p.position + e.len > package.fileSize) {
      add.Entry(e, "past-end", "its bytes " + Bytes(e) + " run past the end of the file: they end at byte " +
                                   std::to_string(p.position + e.len) + " of " + std::to_string(package.fileSize) +
                                   "; the unit cannot read them, shows \"123: file not open !error: "
                                   "sdrwerwef7870 \" and keeps the old file");
    } else {
      // Reached also when the payload ends exactly at the end of the file. StreamPayloads reads
      // `length` bytes, so it is set only for payloads known to fit.
      p.length = e.len;
      inside.push_back(&p);
    }
  }

  // Overlaps, in file order: each payload against the one reaching furthest before it.
  std::vector<Payload*> byStart = inside;
  std::sort(byStart.begin(), byStart.end(), [](const Payload* a, const Payload* b) {
    return a->position != b->position ? a->position < b->position : a->entry->number < b->entry->number;
  });
  const Payload* furthest = nullptr;
  for (Payload* p : byStart) {
    // An empty payload has no bytes to share, wherever it lies.
    if (p->entry->len == 0) continue;
    // The end is exclusive: bytes 0 to 100 followed by a payload at 100 do not overlap.
    if (furthest != nullptr && p->position < furthest->position + furthest->entry->len)
      add.Entry(*p->entry, "overlap", "its bytes " + Bytes(*p->entry) + " overlap those of " +
                                          EntryLabel(*furthest->entry) + " " + Bytes(*furthest->entry));
    // Comparing with the previous payload alone would miss some overlaps. With A at 0 to 100, B at
    // 10 to 20 and C at 50 to 60, C is clear of B but lies inside A, which is still the furthest.
    if (furthest == nullptr || p->position + p->entry->len > furthest->position + furthest->entry->len) furthest = p;
  }

  // On a failed read the findings so far stay in the result, in the order they were made, and no
  // sums are compared.
  if (!StreamPayloads(bytes, package.scramble, inside, hashes, buffer, r.ioMessage)) {
    r.ioError = true;
    return r;
  }
  // `read` keeps out the payloads that were never summed because their range was at fault.
  for (const Payload& p : r.payloads)
    if (p.read && p.sum != p.entry->hjy)
      add.Entry(*p.entry, "checksum", "checksum mismatch: HJY " + Hex8(p.entry->hjy) +
                                          " in the manifest, the payload sums to " + Hex8(p.sum));

  // A stable sort keeps the findings of one entry in the order of the checks, such as its path
  // before its checksum.
  std::stable_sort(r.problems.begin(), r.problems.end(), [](const Problem& a, const Problem& b) {
    return a.child != b.child ? a.child < b.child : a.entry < b.entry;
  });
  return r;
}

}  // namespace qzpkg
