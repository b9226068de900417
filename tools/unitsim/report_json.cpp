// report_json.cpp - the report as JSON (report.h).
#include <nlohmann/json.hpp>

#include "report_parts.h"

using json = nlohmann::ordered_json;

namespace unitsim {

using namespace report_parts;

namespace {

// These strings are keys readers of the JSON depend on, so they stay apart from the headings in
// kGroups: "attributes_changed" here, "attributes changed" there.
const char* KindKey(Kind kind) {
  switch (kind) {
    case Kind::kAdded: return "added";
    case Kind::kReplaced: return "replaced";
    case Kind::kDeleted: return "deleted";
    case Kind::kAttributes: return "attributes_changed";
    case Kind::kFolderAdded: return "folders_added";
    case Kind::kFolderRemoved: return "folders_removed";
  }
  return "";
}

json ChangesJson(const std::vector<FsChange>& changes) {
  json out = json::object();
  // Each group gets its array before the changes are looked at, so a group without changes still
  // shows as []. The json type keeps insertion order, so the keys come out in the order of
  // kGroups.
  for (const Group& g : kGroups) out[KindKey(g.kind)] = json::array();
  for (const FsChange& c : changes) {
    json j = {{"path", c.path}};
    // Bits on now that were off before; the next line takes the reverse. With 0x20 before and 0x21
    // now, set is 0x01 and cleared is 0.
    const std::uint32_t set = c.newAttributes & ~c.oldAttributes & kShownBits;
    const std::uint32_t cleared = c.oldAttributes & ~c.newAttributes & kShownBits;
    switch (c.kind) {
      case Kind::kAdded:
        j["size"] = c.newSize;
        j["attributes"] = BitNames(c.newAttributes);
        break;
      case Kind::kReplaced:
        j["old_size"] = c.oldSize;
        j["new_size"] = c.newSize;
        j["attributes_set"] = BitNames(set);
        j["attributes_cleared"] = BitNames(cleared);
        break;
      case Kind::kDeleted: j["size"] = c.oldSize; break;
      case Kind::kAttributes:
        // The directory bit is masked out of set and cleared, so whether the entry is a folder is
        // told here.
        j["folder"] = (c.newAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) != 0;
        j["set"] = BitNames(set);
        j["cleared"] = BitNames(cleared);
        break;
      case Kind::kFolderAdded: j["attributes"] = BitNames(c.newAttributes & kShownBits); break;
      case Kind::kFolderRemoved: break;
    }
    out[KindKey(c.kind)].push_back(std::move(j));
  }
  return out;
}

const char* LogoStatusName(LogoReport::Status s) {
  switch (s) {
    case LogoReport::Status::kDrawn: return "drawn";
    case LogoReport::Status::kNone: return "none";
    case LogoReport::Status::kBroken: return "broken";
    case LogoReport::Status::kError: return "error";
    case LogoReport::Status::kUnknown: return "unknown";
  }
  return "";
}

}  // namespace

// ---- JSON ---------------------------------------------------------------------------

std::string FormatReportJson(const Report& r) {
  json logo = {{"status", LogoStatusName(r.logo.status)}, {"kind", r.logo.kind}};
  // Both arms are wrapped in json because ?: needs one common type. The same holds for the other
  // null choices below.
  logo["file"] = r.logo.file.empty() ? json(nullptr) : json(r.logo.file);
  if (r.logo.status == LogoReport::Status::kDrawn) {
    logo["png"] = r.logo.png.string();
    logo["width"] = r.logo.width;
    logo["height"] = r.logo.height;
    logo["format"] = r.logo.what;
    logo["changed"] = r.logo.changed;
  } else {
    // The field what plays two parts: the format of a drawn logo, otherwise the reason there is no
    // picture.
    logo["reason"] = r.logo.what;
  }
  json boxes = json::array();
  for (const MessageBoxSeen& b : r.messageBoxes) {
    json j = {{"program", b.program}, {"pid", b.pid}, {"caption", b.caption}, {"text", b.text},
              {"icon", b.icon},       {"buttons", b.buttons}};
    j["answer"] = b.answer ? json(*b.answer) : json(nullptr);
    // ButtonName gives "" for an id it does not know, so "" means answered with an unnamed button,
    // while null means not answered.
    j["answer_name"] = b.answer ? json(ButtonName(*b.answer)) : json(nullptr);
    const std::string why = ExplainUnitMessage(b.text);
    j["explanation"] = why.empty() ? json(nullptr) : json(why);
    boxes.push_back(std::move(j));
  }
  json debug = {{"path", r.debugLog.string()}, {"present", r.debugLogPresent}, {"lines", r.debugLines},
                {"lines_since_snapshot", r.debugLinesSince}};
  json processes = nullptr;  // null: the boot recorded none
  if (r.processesLogPresent) {
    processes = json::array();
    for (const ProcessEnd& p : r.processes) {
      json j = {{"program", p.program}, {"pid", p.pid}, {"state", p.state}};
      // Only an exit has a code; for the other states the key is left out.
      if (p.state == "exit") j["code"] = p.code;
      processes.push_back(std::move(j));
    }
  }
  json j = {{"image", r.image.string()},
            {"snapshot_taken", r.taken},
            {"fs", ChangesJson(r.fs)},
            {"hw", ChangesJson(r.hw)},
            {"logo", logo},
            {"message_boxes", boxes},
            {"debug_log", debug},
            {"processes", processes},
            {"notes", r.notes}};
  // Null says there was no boot to tell about; an empty array says a boot left nothing undone.
  j["entries_not_carried_out"] = r.boot ? json(r.notCarriedOut) : json(nullptr);
  j["bluetooth_name"] = r.boot && !r.bluetooth.empty() ? json(r.bluetooth) : json(nullptr);
  j["logo_from_card"] = r.boot && !r.logoFromCard.empty() ? json(r.logoFromCard) : json(nullptr);
  j["unit_failures"] = r.boot ? json(r.unitFailures) : json(nullptr);
  // Strings may hold bytes that are not UTF-8, for instance from a \x escape in ui.log. The
  // replace handler writes U+FFFD for them, where the default handler would throw and lose the
  // whole report.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace unitsim
