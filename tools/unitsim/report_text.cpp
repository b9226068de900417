// report_text.cpp - the report as text (report.h).
#include <algorithm>
#include <sstream>

#include "core/window_events.h"
#include "report_parts.h"

namespace unitsim {

using namespace report_parts;

namespace {

// Quoted as ui.log quotes, so a text shows on one line and exactly.
std::string Quote(const std::string& text) { return ce::host::UiLogQuoteUtf8(text); }

// Names the bits turned on, then those turned off: from archive to read-only gives "read-only set,
// archive cleared". Empty when no shown bit differs, and ChangeLine then adds nothing.
std::string AttributeChange(const FsChange& c) {
  const std::uint32_t set = c.newAttributes & ~c.oldAttributes & kShownBits;
  const std::uint32_t cleared = c.oldAttributes & ~c.newAttributes & kShownBits;
  std::string out;
  for (const std::string& n : BitNames(set)) out += (out.empty() ? "" : ", ") + n + " set";
  for (const std::string& n : BitNames(cleared)) out += (out.empty() ? "" : ", ") + n + " cleared";
  return out;
}

// Attributes worth naming for a new file: anything beyond the plain
// archive bit.
std::string NotableAttributes(std::uint32_t a) {
  // The directory bit goes too, since a new folder passes through here and its group heading
  // already says what it is.
  a &= ~static_cast<std::uint32_t>(ce::FILE_ATTRIBUTE_ARCHIVE | ce::FILE_ATTRIBUTE_DIRECTORY);
  return a ? AttributeNames(a) : "";
}

// One indented line for a change, with the details in brackets; when there are none, as for a
// removed folder, the brackets are left out.
std::string ChangeLine(const FsChange& c) {
  std::string line = "    " + c.path;
  std::string detail;
  switch (c.kind) {
    case Kind::kAdded:
      detail = Bytes(c.newSize);
      if (std::string a = NotableAttributes(c.newAttributes); !a.empty()) detail += ", " + a;
      break;
    case Kind::kReplaced:
      // Two sizes below 1024 share one unit, so the old one is a bare number: "100 -> 200 bytes".
      // Otherwise each carries its own, as the units may differ.
      detail = c.oldSize == c.newSize ? Bytes(c.newSize) + ", same size, other content"
                                      : (c.oldSize < 1024 && c.newSize < 1024 ? std::to_string(c.oldSize) : Bytes(c.oldSize)) + " -> " +
                                            Bytes(c.newSize);
      if (std::string a = AttributeChange(c); !a.empty()) detail += ", " + a;
      break;
    case Kind::kDeleted: detail = Bytes(c.oldSize); break;
    case Kind::kAttributes: detail = AttributeChange(c); break;
    case Kind::kFolderAdded:
      if (std::string a = NotableAttributes(c.newAttributes); !a.empty()) detail = a;
      break;
    case Kind::kFolderRemoved: break;
  }
  return detail.empty() ? line + "\n" : line + "  (" + detail + ")\n";
}

// Goes through the changes once for each group, so they are sorted by kind in the order of kGroups
// but keep their given order within a group.
void ChangesText(std::ostringstream& out, const char* title, const std::vector<FsChange>& changes) {
  if (changes.empty()) {
    out << title << ": no changes\n";
    return;
  }
  out << title << ":\n";
  for (const Group& g : kGroups) {
    // Counted ahead because the heading shows the number; groups without changes get no heading.
    size_t n = std::count_if(changes.begin(), changes.end(), [&](const FsChange& c) { return c.kind == g.kind; });
    if (!n) continue;
    out << "  " << g.title << " (" << n << "):\n";
    for (const FsChange& c : changes)
      if (c.kind == g.kind) out << ChangeLine(c);
  }
}

// Answer 6 gives "answered Yes"; an id without a name, such as 9, gives "answered button 9".
std::string AnswerText(const MessageBoxSeen& box) {
  if (!box.answer) return "not answered (still shown)";
  const char* name = ButtonName(*box.answer);
  return std::string("answered ") + (*name ? name : "button " + std::to_string(*box.answer));
}

}  // namespace

// ---- attribute names ---------------------------------------------------------------------

namespace report_parts {

std::vector<std::string> BitNames(std::uint32_t bits) {
  std::vector<std::string> names;
  // Needed because the last push below adds a name whatever the text holds, so 0 would not give an
  // empty list.
  if (!bits) return names;
  std::string all = AttributeNames(bits);
  size_t start = 0;
  // Splits at ", ", so no attribute name may hold that itself. In "archive, read-only" the comma
  // is at 7 and the next name starts at 9.
  for (size_t comma; (comma = all.find(", ", start)) != std::string::npos; start = comma + 2)
    names.push_back(all.substr(start, comma - start));
  // The last name has no separator after it, so the loop leaves it over; a single bit comes only
  // through here.
  names.push_back(all.substr(start));
  return names;
}

}  // namespace report_parts

// ---- text ------------------------------------------------------------------------

std::string FormatReportText(const Report& r) {
  std::ostringstream out;
  out << "Report of the unit image " << r.image.string() << "\n"
      << "  changes since the snapshot of " << (r.taken.empty() ? "(unknown time)" : r.taken) << "\n\n";
  ChangesText(out, "File system (fs/)", r.fs);
  ChangesText(out, "Hardware storage (hw/)", r.hw);

  out << "\nBoot logo: ";
  const LogoReport& logo = r.logo;
  switch (logo.status) {
    case LogoReport::Status::kDrawn:
      out << "platform kind " << logo.kind << ", " << logo.width << "x" << logo.height << " from " << logo.file
          << " (" << logo.what << ")" << (logo.changed ? ", stored by this boot" : ", unchanged since the snapshot")
          << "\n  drawn to " << logo.png.string() << "\n";
      break;
    case LogoReport::Status::kNone: out << "no logo stored (" << logo.what << ")\n"; break;
    // Takes kBroken, kError and kUnknown together; the reason in logo.what tells them apart.
    default: out << "cannot be drawn: " << logo.what << "\n"; break;
  }

  out << "\nMessage boxes";
  if (r.messageBoxes.empty()) out << ": none\n";
  else out << " (" << r.messageBoxes.size() << "):\n";
  for (const MessageBoxSeen& box : r.messageBoxes) {
    out << "  " << box.program << "[" << box.pid << "] " << Quote(box.caption) << ": " << Quote(box.text);
    // A box shown before the snapshot and answered after it has no icon or buttons on record, so
    // the brackets are dropped. The usual "ok" is not worth a mention.
    if (!box.icon.empty()) out << " (icon " << box.icon << (box.buttons != "ok" ? ", buttons " + box.buttons : "") << ")";
    out << ", " << AnswerText(box) << "\n";
    if (const std::string why = ExplainUnitMessage(box.text); !why.empty()) out << "    means: " << why << "\n";
  }

  out << "\nDebug log: " << r.debugLog.string();
  if (r.debugLogPresent)
    out << ", " << r.debugLines << (r.debugLines == 1 ? " line" : " lines") << " (" << r.debugLinesSince
        << " since the snapshot)\n";
  else
    out << " (none written)\n";

  // Without the log the whole section is missing; a log that gave no entries says "none recorded".
  if (r.processesLogPresent) {
    out << "\nProcesses";
    if (r.processes.empty()) out << ": none recorded\n";
    else out << ":\n";
    for (const ProcessEnd& p : r.processes) {
      out << "  " << p.program << "[" << p.pid << "] ";
      // ReadProcesses sets only "exit", "killed" or "running", so the last branch stands for
      // "running".
      if (p.state == "exit") out << "ended with exit code " << p.code << "\n";
      else if (p.state == "killed") out << "killed\n";
      else out << "still running\n";
    }
  }
  // What follows is known only from a boot; without one the section is left out, where the JSON
  // has null.
  if (r.boot) {
    out << "\nPackage entries not carried out";
    if (r.notCarriedOut.empty()) out << ": none\n";
    else out << " (" << r.notCarriedOut.size() << "):\n";
    for (const std::string& e : r.notCarriedOut) out << "  " << e << "\n";
    out << "\nBluetooth name: " << (r.bluetooth.empty() ? "no BTName.txt on the card" : r.bluetooth) << "\n";
    out << "Logo from the card: " << (r.logoFromCard.empty() ? "no LOGO.bmp on the card" : r.logoFromCard) << "\n";
    if (r.unitFailures.empty()) {
      out << "\nThe unit did all the card asked.\n";
    } else {
      out << "\nThe unit failed (exit code 1):\n";
      for (const std::string& f : r.unitFailures) out << "  " << f << "\n";
    }
  }
  // Notes come last and hold what was odd about the logs themselves, such as a log shorter than at
  // the snapshot.
  if (!r.notes.empty()) {
    out << "\nNotes:\n";
    for (const std::string& n : r.notes) out << "  " << n << "\n";
  }
  return out.str();
}

}  // namespace unitsim
