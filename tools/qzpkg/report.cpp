// report.cpp - see report.h.
#include "qzpkg/report.h"

#include "common/cli.h"

#include <cstdio>

#include "qzpkg/package_format.h"

namespace qzpkg {

namespace {

// Turns what was read from a package, and what a check of it found, into text or JSON. InfoText
// and VerifyText build strings, InfoJson and VerifyJson build Json objects; printing is left to
// the caller. Both JSON forms start from HeadJson, and InfoText starts from Head. ChildWhy and
// EntryReason word the reasons in one place, so the text and JSON of info agree. A Reading may
// come without a plan; the info reports then end after the head, and the verify reports leave out
// what needs the plan.
std::string Quoted(std::u16string_view text) { return "\"" + Utf8(text) + "\""; }

// The first lines of both reports: the file, the constant, the manifest.
std::string Head(const Reading& r) {
  const LoadedPackage& p = *r.package;
  std::string s = p.name + ": " + std::to_string(p.fileSize) + " bytes, scramble constant " + HexByte(p.scramble);
  // Only these two sources get a suffix; with another source the constant stands alone.
  if (r.scramble.source == "found") s += " (found)";
  else if (r.scramble.source == "given") s += " (given)";
  s += '\n';
  // With this refusal the report ends here, so the parser's message and the payload area are not
  // mentioned.
  if (p.refusal == Refusal::LengthTooLarge) {
    s += "manifest: the length word gives " + std::to_string(p.length) +
         " bytes, above 1000000: the unit shows \"" + p.unitMessage + "\" and installs nothing\n";
    return s;
  }
  s += "manifest: " + std::to_string(p.length) + " bytes at 2013";
  // Comes before the parser's message, so a cut-off manifest is seen first: length 500 with 87
  // bytes read gives "500 bytes at 2013, the file holds only 87 of them".
  if (p.manifestRead < p.length) s += ", the file holds only " + std::to_string(p.manifestRead) + " of them";
  if (p.refusal == Refusal::NotLoaded) {
    s += ", not well formed (" + p.parserMessage + "): the unit shows \"" + p.unitMessage + "\" and installs nothing\n";
    return s;
  }
  s += "; payload area (baseoffset) at " + std::to_string(p.baseOffset) + '\n';
  return s;
}

// A missing NAME and a wrong NAME get different wording; the wrong one is quoted as it stands.
std::string ChildWhy(const Child& c) {
  std::string s = c.carriedOut ? "carried out (NAME \"RQ\")"
                               : (c.name.empty() ? "passed over (no NAME)" : "passed over (NAME " + Quoted(c.name) + " is not \"RQ\")");
  return s;
}

std::string EntryReason(const Entry& e) {
  // The empty string means there is nothing to explain. EntryJson tests the kind itself and writes
  // null in that case.
  if (e.kind != EntryKind::PassedOver) return {};
  return e.className.empty() ? "no CLASS, not \"FILE\"" : "CLASS " + Quoted(e.className) + " is not \"FILE\"";
}

Json ScrambleJson(const Reading& r) {
  Json j;
  j["value"] = r.package->scramble;
  j["hex"] = HexByte(r.package->scramble);
  j["source"] = r.scramble.source;
  j["note"] = r.scramble.note.empty() ? Json(nullptr) : Json(r.scramble.note);
  return j;
}

// The parts both JSON reports share.
Json HeadJson(const Reading& r) {
  const LoadedPackage& p = *r.package;
  Json j;
  j["package"] = p.name;
  j["size"] = p.fileSize;
  j["scramble"] = ScrambleJson(r);
  Json m;
  m["length"] = p.length;
  m["at"] = kManifestAt;
  m["bytes_read"] = p.manifestRead;
  m["base_offset"] = p.baseOffset;
  m["message"] = p.parserMessage;
  j["manifest"] = m;
  j["carried_out"] = p.refusal == Refusal::None;
  if (p.refusal == Refusal::None) {
    j["refusal"] = nullptr;
  } else {
    Json refusal;
    // A two-way choice: a refusal other than the length limit is worded as a malformed manifest,
    // so a new Refusal value needs its own text here.
    refusal["reason"] = p.refusal == Refusal::LengthTooLarge ? "length word above 1000000" : "manifest not well formed";
    refusal["unit_message"] = p.unitMessage;
    j["refusal"] = refusal;
  }
  // Without a plan the keys "total" and "counted" are absent, not null, so a reader of the JSON
  // must test for them.
  if (r.plan != nullptr) {
    Json t;
    t["present"] = r.plan->hasTotal;
    t["value"] = r.plan->total;
    t["text"] = r.plan->hasTotal ? Json(Utf8(r.plan->totalText)) : Json(nullptr);
    Json from = nullptr;
    // There is no break, so the last child marked as giving the total decides the number; with
    // none marked, "child" stays null.
    for (const Child& c : r.plan->children)
      if (c.givesTotal) from = c.number;
    t["child"] = from;
    j["total"] = t;
    j["counted"] = r.plan->counted;
  }
  return j;
}

Json EntryJson(const Entry& e) {
  Json j;
  j["entry"] = e.number;
  j["child"] = e.child;
  j["position"] = e.position;
  j["kind"] = KindText(e.kind);
  j["element"] = Utf8(e.element);
  j["class"] = e.className.empty() ? Json(nullptr) : Json(Utf8(e.className));  // no CLASS
  j["file_path"] = Utf8(e.filePath);
  j["unit_path"] = Utf8(e.unitPath);
  j["file_flag"] = e.fileFlag;
  j["delete"] = e.del;
  // These keys exist only for files to install. For other kinds they are absent rather than null.
  if (e.kind == EntryKind::InstallFile) {
    j["folder_path"] = Utf8(e.folderPath);
    j["len"] = e.len;
    j["offset"] = e.offset;
    j["hjy"] = Hex8(e.hjy);
    j["hjy_text"] = e.hjyText.empty() ? Json(nullptr) : Json(Utf8(e.hjyText));  // no HJY
  }
  // Written for every kind, while InfoText shows it on install lines only.
  j["special"] = e.special == Special::None ? Json(nullptr) : Json(SpecialText(e.special));
  j["reason"] = e.kind == EntryKind::PassedOver ? Json(EntryReason(e)) : Json(nullptr);
  return j;
}

std::string ShaHex(const Payload& p) {
  std::string s;
  // Room for two hex digits and the terminating zero that snprintf writes.
  char two[3];
  // The unsigned type matters: a negative char would be widened with its sign and print as more
  // than two digits. Byte 10 gives "0a".
  for (unsigned char b : p.sha256) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

}  // namespace

// Special::None gives an empty string, so InfoText and EntryJson test for None before they use the
// result.
const char* SpecialText(Special special) {
  switch (special) {
    case Special::MovedAside: return "moved aside to fstd.123 first";
    case Special::NeverInstalled: return "never installed (folders made)";
    case Special::None: break;
  }
  return "";
}

// ---- info --------------------------------------------------------------------------------

std::string InfoText(const Reading& r) {
  std::string s = Head(r);
  // Without a plan there are no children to list, and the head is the whole report.
  if (r.plan == nullptr) return s;
  const Plan& plan = *r.plan;
  if (plan.hasTotal)
    s += "TOTAL: " + std::to_string(plan.total) + " (TOTAL=" + Quoted(plan.totalText) + ")";
  else
    s += "TOTAL: none, the progress total stays 0";
  s += "; the unit carries out " + std::to_string(plan.counted) + (plan.counted == 1 ? " entry\n" : " entries\n");
  for (const Child& c : plan.children) {
    s += ChildLabel(c) + ": " + ChildWhy(c);
    if (c.givesTotal) s += ", gives the progress total";
    if (c.carriedOut)
      s += ", " + std::to_string(c.childCount) + (c.childCount == 1 ? " entry" : " entries");
    else if (c.childCount > 0)
      s += ", " + std::to_string(c.childCount) + (c.childCount == 1 ? " entry" : " entries") + " not carried out";
    s += '\n';
    for (const Entry& e : c.entries) {
      char head[48];
      // Pads the number to 4 and the kind to 13 characters so that the paths line up; snprintf
      // cuts the text rather than overrun the buffer.
      std::snprintf(head, sizeof head, "  entry %-4d %-13s  ", e.number, KindText(e.kind));
      s += head;
      s += Utf8(e.filePath);
      if (e.kind == EntryKind::PassedOver) {
        s += "  (" + EntryReason(e) + ")\n";
        continue;
      }
      s += "  ->  " + Utf8(e.unitPath);
      if (e.kind == EntryKind::InstallFile) {
        s += "  LEN " + std::to_string(e.len) + "  OFFSET " + std::to_string(e.offset) + "  HJY " + Hex8(e.hjy);
        if (e.special != Special::None) s += std::string("; ") + SpecialText(e.special);
      }
      s += '\n';
    }
  }
  return s;
}

Json InfoJson(const Reading& r) {
  Json j = HeadJson(r);
  if (r.plan == nullptr) return j;
  Json children = Json::array();
  for (const Child& c : r.plan->children) {
    Json cj;
    cj["child"] = c.number;
    cj["element"] = Utf8(c.element);
    cj["name"] = c.name.empty() ? Json(nullptr) : Json(Utf8(c.name));  // no NAME
    cj["carried_out"] = c.carriedOut;
    cj["why"] = ChildWhy(c);
    cj["gives_total"] = c.givesTotal;
    cj["entry_count"] = c.childCount;
    Json entries = Json::array();
    for (const Entry& e : c.entries) entries.push_back(EntryJson(e));
    cj["entries"] = entries;
    children.push_back(cj);
  }
  j["children"] = children;
  return j;
}

// ---- verify ------------------------------------------------------------------------------

std::string VerifyText(const Reading& r, const CheckResult& result) {
  std::string s;
  // Child 0 stands for no child: such a line is prefixed with the package name, the others are
  // printed as they are.
  for (const Problem& p : result.problems) s += (p.child == 0 ? r.package->name + ": " : std::string()) + p.text + '\n';
  std::int64_t bytes = 0;
  int read = 0;
  // Payloads that were not read add neither to the byte count nor to the checked count: three
  // payloads with one unread give "2 of 3 payloads checked".
  for (const Payload& p : result.payloads)
    if (p.read) {
      bytes += p.length;
      ++read;
    }
  s += r.package->name + ": ";
  const std::size_t n = result.problems.size();
  s += n == 0 ? std::string("no problems") : std::to_string(n) + (n == 1 ? " problem" : " problems");
  if (r.plan != nullptr) {
    s += "; " + tools::Count(static_cast<std::int64_t>(EntriesOf(*r.plan).size()), "entry", "entries") + ", " +
         std::to_string(read) + " of " +
         tools::Count(static_cast<std::int64_t>(result.payloads.size()), "payload", "payloads") + " checked (" +
         tools::HumanSize(static_cast<std::uint64_t>(bytes)) + ")";
  }
  return s + '\n';
}

Json VerifyJson(const Reading& r, const CheckResult& result) {
  Json j = HeadJson(r);
  j["ok"] = result.problems.empty();
  std::vector<const Entry*> byNumber;
  // Stays empty without a plan, so the range test below then fails for each problem and
  // "file_path" is null.
  if (r.plan != nullptr) byNumber = EntriesOf(*r.plan);
  Json problems = Json::array();
  for (const Problem& p : result.problems) {
    Json pj;
    pj["child"] = p.child == 0 ? Json(nullptr) : Json(p.child);
    pj["entry"] = p.entry == 0 ? Json(nullptr) : Json(p.entry);
    // Entry numbers start at 1 and 0 means no entry. Entry 3 is found at index 2, which relies on
    // EntriesOf returning the entries in number order without gaps.
    const bool known = p.entry > 0 && static_cast<std::size_t>(p.entry) <= byNumber.size();
    pj["file_path"] = known ? Json(Utf8(byNumber[static_cast<std::size_t>(p.entry) - 1]->filePath)) : Json(nullptr);
    pj["code"] = p.code;
    pj["message"] = p.text;
    problems.push_back(pj);
  }
  j["problems"] = problems;
  Json payloads = Json::array();
  for (const Payload& p : result.payloads) {
    Json pj;
    pj["entry"] = p.entry->number;
    pj["file_path"] = Utf8(p.entry->filePath);
    pj["unit_path"] = Utf8(p.entry->unitPath);
    pj["len"] = p.entry->len;
    pj["offset"] = p.entry->offset;
    pj["position"] = p.position;
    pj["read"] = p.read;
    pj["hjy"] = Hex8(p.entry->hjy);
    pj["sum"] = p.read ? Json(Hex8(p.sum)) : Json(nullptr);
    pj["sha256"] = p.hashed ? Json(ShaHex(p)) : Json(nullptr);
    // Speaks of the checksum only: a payload can be ok here while a problem of another sort names
    // the same entry. An unread payload is never ok.
    pj["ok"] = p.read && p.sum == p.entry->hjy;
    payloads.push_back(pj);
  }
  j["payloads"] = payloads;
  return j;
}

}  // namespace qzpkg
