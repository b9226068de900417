// report_compare.cpp - the changes from the snapshot's entries to those of
// now (report.h).
#include <map>

#include "report_parts.h"

namespace unitsim {

using namespace report_parts;

namespace {

// Keys the entries by folded path, so a name that differs only in what FoldedPath evens out is one
// entry on both sides. Of two entries with the same key the later wins. The map points into the
// vector, which has to outlive it.
std::map<std::string, const EntryState*> ByFoldedPath(const std::vector<EntryState>& entries) {
  std::map<std::string, const EntryState*> out;
  for (const EntryState& e : entries) out[FoldedPath(e.path)] = &e;
  return out;
}

// Fills in the old side alone; the new size and attributes keep their defaults.
FsChange Gone(const EntryState& e) {
  FsChange c;
  c.kind = e.folder ? Kind::kFolderRemoved : Kind::kDeleted;
  c.path = e.path;
  c.oldSize = e.size;
  c.oldAttributes = e.attributes;
  return c;
}

FsChange Came(const EntryState& e) {
  FsChange c;
  c.kind = e.folder ? Kind::kFolderAdded : Kind::kAdded;
  c.path = e.path;
  c.newSize = e.size;
  c.newAttributes = e.attributes;
  return c;
}

}  // namespace

// ---- comparing entries ----------------------------------------------------------

std::vector<FsChange> CompareEntries(const std::vector<EntryState>& before, const std::vector<EntryState>& after) {
  const auto old = ByFoldedPath(before);
  const auto now = ByFoldedPath(after);
  std::vector<FsChange> out;
  auto o = old.begin();
  auto n = now.begin();
  while (o != old.end() || n != now.end()) {
    if (n == now.end() || (o != old.end() && o->first < n->first)) {
      out.push_back(Gone(*o->second));
      ++o;
      continue;
    }
    if (o == old.end() || n->first < o->first) {
      out.push_back(Came(*n->second));
      ++n;
      continue;
    }
    const EntryState& a = *o->second;
    const EntryState& b = *n->second;
    ++o;
    ++n;
    if (a.folder != b.folder) {  // a file became a folder, or the other way round
      out.push_back(Gone(a));
      out.push_back(Came(b));
      continue;
    }
    FsChange c;
    c.path = b.path;
    c.oldSize = a.size;
    c.newSize = b.size;
    c.oldAttributes = a.attributes;
    c.newAttributes = b.attributes;
    // A file either side did not read cannot be shown to be the same,
    // unless it is the very file of then, unchanged.
    const bool sameBytes = a.size == b.size && ((b.unchangedSinceEarlier && a.path == b.path) ||
                                                (a.hashed && b.hashed && a.hash == b.hash));
    if (!a.folder && !sameBytes) {
      c.kind = Kind::kReplaced;
    } else if ((a.attributes ^ b.attributes) & kShownBits) {
      c.kind = Kind::kAttributes;
    } else {
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace unitsim
