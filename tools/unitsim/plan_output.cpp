// plan_output.cpp - unitsim plan, the plan as a whole: what makes the boot
// fail, and the plan as text and as JSON (plan_parts.h).
#include <nlohmann/json.hpp>
#include <sstream>

#include "plan_parts.h"

using json = nlohmann::ordered_json;

namespace unitsim::plan_parts {

// ---- text and JSON ------------------------------------------------------------------------------------

// What makes the boot fail, in the order the unit meets it: every message
// box other than the final "Update complete,Please restart", an entry not
// carried out, a logo refused, a name that is not written, an updater that
// cannot run or hangs.
std::vector<std::string> Failures(const Whole& w) {
  // Text and Json do not call this function; they read w.failures, so the result must be stored
  // there before either is used. An empty list is what both take as success.
  std::vector<std::string> out;
  if (w.logo.refused) out.push_back("the logo is refused: \"UPDATE LOGO FAILED.\"");
  // A card without BTName.txt asks for no name, so that is no failure. The search for "not
  // written" catches the read-only settings file, which PlanName reports only in its sentence;
  // rewording it there would drop the failure here.
  if (w.name.present && (!w.name.settingsPresent || w.name.what.find("not written") != std::string::npos))
    out.push_back("the Bluetooth name is not written: " + w.name.what);
  if (w.finish.shellStays) out.push_back("\"Error: The Lanucher Window can't exit !\"");
  const PackagePlan& p = w.pkg;
  // Updater and package are needed together, so exactly one of them being there is a failure. With
  // neither, the card asks for no installation and nothing is added.
  if (!p.updaterPresent && p.present) out.push_back("the package is not installed: no updater on the card");
  if (p.updaterPresent && !p.present)
    out.push_back("no package beside the updater: \"123: file not open !error path=...\"");
  if (!p.refusal.empty()) out.push_back("the unit refuses the package: \"" + p.refusal + "\"");
  // A message box alone is enough, even if the entry succeeds, as with the box for a long path.
  // The first box is quoted only when there is no failure text, so an entry marked as failing must
  // carry one or the other. The entry pointers lead into p.walk, which has to stay alive as long
  // as the plan is used.
  for (const EntryPlan& e : p.entries)
    if (e.fails || !e.boxes.empty())
      out.push_back("entry " + std::to_string(e.entry->number) + " " + e.path + ": " +
                    (e.failure.empty() ? "\"" + e.boxes.front() + "\"" : e.failure));
  // The sum is made in long double because two 64-bit counts could wrap. With 100 bytes free, 50
  // freed and 200 written, 150 is less than 200 and the plan fails. The totals are compared, not
  // the space after each entry.
  if (p.haveSpace && static_cast<long double>(p.freeNow) + p.freed < static_cast<long double>(p.written))
    out.push_back("not enough free space for the bytes written");
  if (w.finish.hangs) out.push_back("Startup.ini cannot be created: the boot does not finish");
  return out;
}

std::string Text(const Whole& w) {
  std::ostringstream out;
  out << "Plan for the next boot of " << w.image << "\n";
  out << "  card: \\" << w.card << (w.cardPresent ? "" : " (no card in the slot)") << "\n\n";
  out << "Boot logo: platform kind " << w.logo.kind << ", " << w.logo.route << " route; converter: " << w.logo.converter
      << "\n  ";
  // A width of 0 means no BMP header was read, so the size is left out instead of being shown as
  // 0x0.
  if (w.logo.present && w.logo.bmpWidth)
    out << w.logo.cardPath << " (" << w.logo.bmpWidth << "x" << w.logo.bmpHeight << ", " << w.logo.bmpBits
        << " bits per pixel): ";
  out << w.logo.what << "\n\n";
  out << "Bluetooth name: ";
  if (w.name.present)
    out << "\"" << w.name.name << "\" (" << w.name.encoding << "); " << w.name.what << "\n  bytes at "
        << BT_FIELD_OFFSET << ": " << Hex(w.name.field) << "\n\n";
  else
    out << w.name.what << "\n\n";

  const PackagePlan& p = w.pkg;
  out << "Package " << p.path << ": ";
  // The order follows PlanPackage, which stops at the first of these conditions. Past any of them
  // the entries and totals are still empty, so only the last branch prints them.
  if (!p.updaterPresent) out << "not run (no updater on the card)\n";
  else if (!p.present) out << "none\n";
  else if (!p.readError.empty()) out << "cannot be read: " << p.readError << "\n";
  else if (!p.refusal.empty()) out << "refused by the unit: \"" << p.refusal << "\"\n";
  else {
    out << p.entries.size() << (p.entries.size() == 1 ? " entry" : " entries") << ", progress total " << p.total << ", "
        << tools::Count(p.steps, "step", "steps") << "\n";
    // Counts positions in the list, whereas Failures and the JSON give the entry's own number.
    int n = 0;
    for (const EntryPlan& e : p.entries) {
      out << "  " << ++n << ". " << e.action << " " << e.path << ": " << e.effect << "\n";
      if (!e.foldersMade.empty()) {
        out << "     folders made:";
        for (const std::string& f : e.foldersMade) out << " " << f;
        out << "\n";
      }
      if (e.fails) out << "     FAILS on the unit: " << e.failure << "\n";
      for (const std::string& box : e.boxes) out << "     message box: \"" << box << "\"\n";
    }
    out << "  written: " << Bytes(p.written) << "; freed (deleted or replaced): " << Bytes(p.freed) << "\n";
  }
  if (p.haveSpace) {
    out << "  free space now: " << Bytes(p.freeNow);
    // Being signed, a shortage stays visible as a negative value: 100 + 50 - 200 gives -50, where
    // unsigned arithmetic would give a huge number. The cast back to an unsigned count happens
    // only once the value is known not to be negative.
    const long double after = static_cast<long double>(p.freeNow) + p.freed - p.written;
    if (after < 0) out << "; NOT ENOUGH for the bytes written\n";
    else out << "; after the boot about " << Bytes(static_cast<std::uint64_t>(after)) << "\n";
  }
  out << "\nFinish:\n";
  for (const std::string& s : w.finish.steps) out << "  " << s << "\n";
  if (w.failures.empty()) {
    out << "\nThe unit will do all the card asks.\n";
  } else {
    out << "\nThe unit will fail (" << w.failures.size() << (w.failures.size() == 1 ? " reason" : " reasons")
        << "; exit code 1):\n";
    for (const std::string& f : w.failures) out << "  " << f << "\n";
  }
  return out.str();
}

namespace {

// A text that may be missing: null then, as everywhere in the tools' JSON.
json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

json Json(const Whole& w) {
  // The JSON library turns a braced list into an object only if each element is a pair that starts
  // with a string; one element of another shape would make the whole list an array. The ordered
  // type keeps the keys in the order written here.
  json logo = {{"present", w.logo.present},   {"path", OrNull(w.logo.cardPath)}, {"kind", w.logo.kind},
               {"route", OrNull(w.logo.route)}, {"converter", OrNull(w.logo.converter)}, {"width", w.logo.bmpWidth},
               {"height", w.logo.bmpHeight},  {"bits", w.logo.bmpBits},       {"result", w.logo.result},
               {"refused", w.logo.refused},   {"stored_in", OrNull(w.logo.storedIn)}, {"stored_bytes", w.logo.storedBytes},
               {"what", w.logo.what}};
  json name = {{"present", w.name.present},
               {"encoding", OrNull(w.name.encoding)},
               {"name", w.name.present ? json(w.name.name) : json(nullptr)},
               {"offset", BT_FIELD_OFFSET},
               {"bytes", Hex(w.name.field)},
               {"settings_present", w.name.settingsPresent},
               {"written", w.name.present && w.name.settingsPresent},
               {"what", w.name.what}};
  json entries = json::array();
  for (const EntryPlan& e : w.pkg.entries) {
    json j = {{"number", e.entry->number},
              {"action", e.action},
              {"path", e.path},
              {"file_path", Utf8(e.entry->filePath)},
              {"effect", e.effect},
              {"counted", e.counted}};
    // The keys depend on the exact action texts set in plan_updater.cpp, so a renamed action would
    // silently lose them. A "replace" gets both sizes, a "write new" only its own, and the other
    // actions neither.
    if (e.action == "write new" || e.action == "replace") j["size"] = e.written;
    if (e.action == "replace") j["replaced_size"] = e.replacedSize;
    if (e.action == "delete file" || e.action == "delete folder") {
      j["files_deleted"] = e.filesDeleted;
      j["folders_deleted"] = e.foldersDeleted;
      j["bytes_freed"] = e.freed;
    }
    j["folders_made"] = e.foldersMade;
    // Taken from the kind of entry in the manifest, so it is true even when no old file was in
    // place to be moved.
    j["moved_aside"] = e.entry->special == qzpkg::Special::MovedAside;
    j["fails"] = e.fails;
    j["failure"] = e.fails ? json(e.failure) : json(nullptr);
    j["message_boxes"] = e.boxes;
    entries.push_back(std::move(j));
  }
  json pkg = {{"path", OrNull(w.pkg.path)},
              {"updater_present", w.pkg.updaterPresent},
              {"present", w.pkg.present},
              {"read_error", OrNull(w.pkg.readError)},
              {"refusal", OrNull(w.pkg.refusal)},
              {"total", w.pkg.total},
              {"steps", w.pkg.steps},
              {"entries", entries},
              {"bytes_written", w.pkg.written},
              {"bytes_freed", w.pkg.freed}};
  // Null says the free space could not be found out, which differs from a full disk with 0 bytes
  // free.
  pkg["free_bytes"] = w.pkg.haveSpace ? json(w.pkg.freeNow) : json(nullptr);
  // unit_fails is derived from the same list that is output as failures, so the two cannot
  // disagree.
  return {{"image", w.image},       {"card", "\\" + w.card}, {"card_present", w.cardPresent},
          {"logo", logo},           {"bluetooth_name", name}, {"package", pkg},
          {"finish", w.finish.steps}, {"hangs", w.finish.hangs}, {"shell_window_stays", w.finish.shellStays},
          {"unit_fails", !w.failures.empty()}, {"failures", w.failures}};
}

}  // namespace unitsim::plan_parts
