// report.cpp - the report of what a boot did to a unit image (report.h).
//
// Sections: comparing entries, reading the logs, making the report, text,
// JSON, the two commands.
#include "cli.h"
#include "report.h"

#include "host/window_events.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "ce/files.h"
#include "commands.h"
#include "host/image.h"
#include "sim/profile.h"
#include "stored_logo.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace unitsim {

namespace {

using Kind = FsChange::Kind;

// ---- comparing entries -------------------------------------------------------------

std::map<std::string, const EntryState*> ByFoldedPath(const std::vector<EntryState>& entries) {
  std::map<std::string, const EntryState*> out;
  for (const EntryState& e : entries) out[FoldedPath(e.path)] = &e;
  return out;
}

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

// ---- reading the logs ----------------------------------------------------------------

bool ReadText(const fs::path& file, std::string& out, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file.string() + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// The part of run/<name> written since the snapshot. A log shorter than it
// was then has been started afresh: all of it is new.
struct LogPiece {
  bool present = false;   // the file exists
  std::string all;        // the whole file
  size_t since = 0;       // where the new part starts
  std::string_view New() const { return std::string_view(all).substr(since); }
};

int ReadLog(const fs::path& image, const Snapshot& snapshot, const char* name, LogPiece& piece,
            Report& report, std::string& error) {
  const fs::path file = image / "run" / name;
  std::error_code ec;
  if (!fs::exists(file, ec)) return tools::kOk;
  if (!ReadText(file, piece.all, error)) return tools::kUsage;
  piece.present = true;
  auto it = snapshot.runLogs.find(name);
  std::uint64_t before = it == snapshot.runLogs.end() ? 0 : it->second;
  if (before > piece.all.size()) {
    report.notes.push_back(std::string("run/") + name + " is shorter than at the snapshot (" +
                           std::to_string(before) + " bytes then, " + std::to_string(piece.all.size()) +
                           " now): it was started afresh, all of it is counted as new");
    before = 0;
  }
  piece.since = static_cast<size_t>(before);
  return tools::kOk;
}

std::string_view NextWord(std::string_view& in) {
  while (!in.empty() && in.front() == ' ') in.remove_prefix(1);
  size_t end = in.find(' ');
  std::string_view word = in.substr(0, end);
  in.remove_prefix(end == std::string_view::npos ? in.size() : end);
  return word;
}

// The last blank-separated word of `rest`, which keeps what is before it.
bool PopWord(std::string_view& rest, std::string_view& word) {
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.empty()) return false;
  size_t space = rest.rfind(' ');
  word = space == std::string_view::npos ? rest : rest.substr(space + 1);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(0, space);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return true;
}

bool ParseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One message box line of ui.log.
struct BoxEvent {
  std::string program;
  int pid = 0;
  std::string caption, text;
  bool shown = false;      // else answered
  std::string icon, buttons;
  int answer = 0;
};

bool ParseBoxLine(std::string_view line, BoxEvent& e) {
  static constexpr std::string_view kMark = " messagebox \"";
  size_t at = line.find(kMark);
  if (at == std::string_view::npos) return false;
  // "<ms> <program>[<pid>]" before the event.
  std::string_view head = line.substr(0, at);
  while (!head.empty() && head.front() == ' ') head.remove_prefix(1);
  size_t space = head.find(' ');
  if (space == std::string_view::npos || head.back() != ']') return false;
  head.remove_prefix(space + 1);
  size_t open = head.rfind('[');
  if (open == std::string_view::npos || !ParseInt(head.substr(open + 1, head.size() - open - 2), e.pid))
    return false;
  e.program = std::string(head.substr(0, open));

  std::string_view rest = line.substr(at + kMark.size() - 1);
  if (!UnquoteUiText(rest, e.caption) || rest.empty() || rest.front() != ' ') return false;
  rest.remove_prefix(1);
  if (!UnquoteUiText(rest, e.text)) return false;
  std::string_view word = NextWord(rest);
  if (word == "answered") return ParseInt(NextWord(rest), e.answer) && NextWord(rest).empty();
  if (word != "icon") return false;
  e.shown = true;
  e.icon = std::string(NextWord(rest));
  e.buttons = "ok";
  word = NextWord(rest);
  if (word == "buttons") {
    e.buttons = std::string(NextWord(rest));
    word = NextWord(rest);
  }
  return word == "shown" && NextWord(rest).empty() && !e.icon.empty();
}

// ---- making the report -----------------------------------------------------------------

LogoReport::Status LogoStatus(StoredLogo::Status s) {
  switch (s) {
    case StoredLogo::Status::kDrawn: return LogoReport::Status::kDrawn;
    case StoredLogo::Status::kNone: return LogoReport::Status::kNone;
    case StoredLogo::Status::kBroken: return LogoReport::Status::kBroken;
    case StoredLogo::Status::kIoError: return LogoReport::Status::kError;
  }
  return LogoReport::Status::kUnknown;
}

// ---- text --------------------------------------------------------------------------------

// Quoted as ui.log quotes, so a text shows on one line and exactly.
std::string Quote(const std::string& text) { return ce::host::UiLogQuoteUtf8(text); }

// Sizes as people read them ("512 bytes", "1.5 MiB"); --json has the exact bytes.
std::string Bytes(std::uint64_t n) { return tools::HumanSize(n); }

std::vector<std::string> BitNames(std::uint32_t bits) {
  std::vector<std::string> names;
  if (!bits) return names;
  std::string all = AttributeNames(bits);
  size_t start = 0;
  for (size_t comma; (comma = all.find(", ", start)) != std::string::npos; start = comma + 2)
    names.push_back(all.substr(start, comma - start));
  names.push_back(all.substr(start));
  return names;
}

// The attribute bits that matter to the unit; FOLDER changes show as a
// removal and an addition instead.
constexpr std::uint32_t kShownBits = ~static_cast<std::uint32_t>(ce::FILE_ATTRIBUTE_DIRECTORY);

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
  a &= ~static_cast<std::uint32_t>(ce::FILE_ATTRIBUTE_ARCHIVE | ce::FILE_ATTRIBUTE_DIRECTORY);
  return a ? AttributeNames(a) : "";
}

struct Group {
  Kind kind;
  const char* title;  // heading of the group
};

constexpr Group kGroups[] = {
    {Kind::kAdded, "added"},
    {Kind::kReplaced, "replaced"},
    {Kind::kDeleted, "deleted"},
    {Kind::kAttributes, "attributes changed"},
    {Kind::kFolderAdded, "folders added"},
    {Kind::kFolderRemoved, "folders removed"},
};

std::string ChangeLine(const FsChange& c) {
  std::string line = "    " + c.path;
  std::string detail;
  switch (c.kind) {
    case Kind::kAdded:
      detail = Bytes(c.newSize);
      if (std::string a = NotableAttributes(c.newAttributes); !a.empty()) detail += ", " + a;
      break;
    case Kind::kReplaced:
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

void ChangesText(std::ostringstream& out, const char* title, const std::vector<FsChange>& changes) {
  if (changes.empty()) {
    out << title << ": no changes\n";
    return;
  }
  out << title << ":\n";
  for (const Group& g : kGroups) {
    size_t n = std::count_if(changes.begin(), changes.end(), [&](const FsChange& c) { return c.kind == g.kind; });
    if (!n) continue;
    out << "  " << g.title << " (" << n << "):\n";
    for (const FsChange& c : changes)
      if (c.kind == g.kind) out << ChangeLine(c);
  }
}

std::string AnswerText(const MessageBoxSeen& box) {
  if (!box.answer) return "not answered (still shown)";
  const char* name = ButtonName(*box.answer);
  return std::string("answered ") + (*name ? name : "button " + std::to_string(*box.answer));
}

// ---- JSON ----------------------------------------------------------------------------------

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
  for (const Group& g : kGroups) out[KindKey(g.kind)] = json::array();
  for (const FsChange& c : changes) {
    json j = {{"path", c.path}};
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

// ---- comparing entries (public) ----------------------------------------------------------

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
    if (!a.folder && (a.size != b.size || a.hash != b.hash)) {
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

// ---- reading the logs (public) -------------------------------------------------------------

bool UnquoteUiText(std::string_view& in, std::string& out) {
  out.clear();
  if (in.empty() || in.front() != '"') return false;
  size_t i = 1;
  while (i < in.size()) {
    char c = in[i++];
    if (c == '"') {
      in.remove_prefix(i);
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= in.size()) return false;
    char e = in[i++];
    switch (e) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': {
        unsigned value = 0;
        if (i + 2 > in.size()) return false;
        auto [end, ec] = std::from_chars(in.data() + i, in.data() + i + 2, value, 16);
        if (ec != std::errc() || end != in.data() + i + 2) return false;
        out += static_cast<char>(value);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

std::vector<MessageBoxSeen> ReadMessageBoxes(std::string_view log) {
  std::vector<MessageBoxSeen> boxes;
  // Boxes still waiting for their answer, by program, pid, caption and text:
  // a worker's box may be shown while the dialog thread shows another.
  std::map<std::tuple<std::string, int, std::string, std::string>, std::vector<size_t>> open;
  while (!log.empty()) {
    size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    BoxEvent e;
    if (!ParseBoxLine(line, e)) continue;
    auto key = std::make_tuple(e.program, e.pid, e.caption, e.text);
    if (e.shown) {
      open[key].push_back(boxes.size());
      boxes.push_back({e.program, e.pid, e.caption, e.text, e.icon, e.buttons, std::nullopt});
      continue;
    }
    auto it = open.find(key);
    if (it == open.end() || it->second.empty()) {
      // Shown before the snapshot, answered after it: still worth telling.
      boxes.push_back({e.program, e.pid, e.caption, e.text, "", "", e.answer});
      continue;
    }
    boxes[it->second.front()].answer = e.answer;
    it->second.erase(it->second.begin());
  }
  return boxes;
}

const char* ButtonName(int id) {
  switch (id) {
    case 1: return "OK";
    case 2: return "Cancel";
    case 3: return "Abort";
    case 4: return "Retry";
    case 5: return "Ignore";
    case 6: return "Yes";
    case 7: return "No";
  }
  return "";
}

std::vector<ProcessEnd> ReadProcesses(std::string_view text, std::vector<std::string>& notes, int firstLine) {
  std::vector<ProcessEnd> out;
  int number = firstLine - 1;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Read from the right: a program name may hold blanks.
    std::string_view rest = line, word, pid;
    ProcessEnd p;
    bool ok = PopWord(rest, word);
    if (ok && (word == "killed" || word == "running")) {
      p.state = std::string(word);
    } else if (ok && ParseInt(word, p.code)) {
      p.state = "exit";
      ok = PopWord(rest, word) && word == "exit";
    } else {
      ok = false;
    }
    ok = ok && PopWord(rest, pid) && ParseInt(pid, p.pid) && !rest.empty();
    p.program = std::string(rest);
    if (!ok) {
      notes.push_back("run/processes.log:" + std::to_string(number) + ": not understood: \"" + std::string(line) +
                      "\" (expected <program> <pid> exit <code> | killed | running)");
      continue;
    }
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const ProcessEnd& q) { return q.pid == p.pid && q.program == p.program; });
    if (same != out.end()) *same = p;
    else out.push_back(p);
  }
  return out;
}

std::uint64_t CountLines(std::string_view text) {
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  size_t last = text.rfind('\n');
  std::string_view tail = last == std::string_view::npos ? text : text.substr(last + 1);
  // "\n\r" ends a line too: its "\r" is not a line of its own.
  if (!tail.empty() && tail != "\r") ++lines;
  return lines;
}

// ---- making the report (public) -------------------------------------------------------------

int MakeReport(const fs::path& imageDir, const fs::path& pngOption, Report& report, std::string& error) {
  report = Report{};
  std::error_code ec;
  if (!fs::is_directory(imageDir / "fs", ec)) {
    error = imageDir.string() + ": not a unit image (no fs/ folder)";
    return tools::kBrokenImage;
  }
  const fs::path image = fs::absolute(imageDir, ec).lexically_normal();
  report.image = image;

  Snapshot before;
  bool missing = false;
  if (std::string e = LoadSnapshot(image, before, missing); !e.empty()) {
    error = e + "; take a new one with: unitsim snapshot " + imageDir.string();
    return tools::kBrokenImage;
  }
  if (missing) {
    error = imageDir.string() + ": no snapshot (" + kSnapshotFile + "): run unitsim snapshot " +
            imageDir.string() + " (or boot) first";
    return tools::kBrokenImage;
  }
  report.taken = before.taken;
  Snapshot now;
  if (std::string e = TakeSnapshot(image, now); !e.empty()) {
    error = e;
    return tools::kUsage;
  }
  report.fs = CompareEntries(before.fs, now.fs);
  report.hw = CompareEntries(before.hw, now.hw);

  int code = tools::kOk;
  // The logo, by the platform kind of unit.ini.
  const fs::path png = pngOption.empty() ? image / "run" / "logo.png" : fs::absolute(pngOption, ec);
  try {
    ce::host::SetUnitRoot(image);
    const ce::sim::Profile& profile = ce::sim::GetProfile();
    StoredLogo logo = DrawStoredLogo(image, profile, std::nullopt, png);
    report.logo.status = LogoStatus(logo.status);
    report.logo.kind = logo.kind;
    report.logo.file = LogoFileOf(logo.kind);
    report.logo.what = logo.what;
    report.logo.width = logo.width;
    report.logo.height = logo.height;
    if (logo.status == StoredLogo::Status::kDrawn) report.logo.png = png;
    report.logo.changed = std::any_of(report.hw.begin(), report.hw.end(),
                                      [&](const FsChange& c) { return c.path == report.logo.file; });
    if (logo.status == StoredLogo::Status::kBroken) code = tools::kProblem;
    if (logo.status == StoredLogo::Status::kIoError) code = tools::kUsage;
  } catch (const ce::host::ImageError& e) {
    report.logo.status = LogoReport::Status::kUnknown;
    report.logo.what = std::string("the platform kind is not known: ") + e.what();
    code = tools::kBrokenImage;
  }

  LogPiece ui, debug, processes;
  const std::pair<const char*, LogPiece*> logs[] = {{"ui.log", &ui}, {"debug.log", &debug}, {"processes.log", &processes}};
  for (const auto& [name, piece] : logs)
    if (int rc = ReadLog(image, before, name, *piece, report, error); rc != tools::kOk) return rc;
  report.messageBoxes = ReadMessageBoxes(ui.New());
  report.debugLog = image / "run" / "debug.log";
  report.debugLogPresent = debug.present;
  report.debugLines = CountLines(debug.all);
  report.debugLinesSince = CountLines(debug.New());
  report.processesLogPresent = processes.present;
  const std::uint64_t linesBefore = CountLines(std::string_view(processes.all).substr(0, processes.since));
  report.processes = ReadProcesses(processes.New(), report.notes, static_cast<int>(linesBefore) + 1);
  return code;
}

// ---- text (public) ------------------------------------------------------------------------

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
    default: out << "cannot be drawn: " << logo.what << "\n"; break;
  }

  out << "\nMessage boxes";
  if (r.messageBoxes.empty()) out << ": none\n";
  else out << " (" << r.messageBoxes.size() << "):\n";
  for (const MessageBoxSeen& box : r.messageBoxes) {
    out << "  " << box.program << "[" << box.pid << "] " << Quote(box.caption) << ": " << Quote(box.text);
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

  if (r.processesLogPresent) {
    out << "\nProcesses";
    if (r.processes.empty()) out << ": none recorded\n";
    else out << ":\n";
    for (const ProcessEnd& p : r.processes) {
      out << "  " << p.program << "[" << p.pid << "] ";
      if (p.state == "exit") out << "ended with exit code " << p.code << "\n";
      else if (p.state == "killed") out << "killed\n";
      else out << "still running\n";
    }
  }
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
  if (!r.notes.empty()) {
    out << "\nNotes:\n";
    for (const std::string& n : r.notes) out << "  " << n << "\n";
  }
  return out.str();
}

// ---- the unit's messages, explained -----------------------------------------------------------

std::string ExplainUnitMessage(const std::string& text) {
  struct Known {
    const char* part;     // the text holds this
    const char* meaning;  // what it means for the person at the PC
  };
  static const Known known[] = {
      {"Update complete,Please restart", "the updater finished; the unit must be restarted"},
      {"---CHECKSUM ERROR:54096::",
       "the installed file's word sum differs from the manifest's HJY (a damaged or short payload, or a wrong HJY); "
       "the file stays installed"},
      {"123: file not open !error path=", "the updater found no package QQ beside itself: nothing was installed"},
      {"123: file not open !error: sdrwerwef7870",
       "a file could not be installed: its path is too long or not allowed, the disk is full, a folder is in the way, "
       "or the package could not be read"},
      {"Copy file alloc memory failed!", "no memory for the file's bytes (or a negative LEN): it was not installed"},
      {"fdgdssadfds56759:", "the package's length word is above 1000000 (not a package, or another scramble constant)"},
      {"fdgds4565", "the manifest is not a well-formed document: nothing was installed"},
      {"456094375230SXF", "an install path of more than 256 characters; the updater goes on"},
      {"UPDATE LOGO FAILED.", "the launcher could not convert or store LOGO.bmp; the old logo stays"},
      {"Error: The Lanucher Window can't exit !", "the shell's window did not close when the updater asked it to"},
  };
  for (const Known& k : known)
    if (text.find(k.part) != std::string::npos) return k.meaning;
  return {};
}

// ---- JSON (public) ---------------------------------------------------------------------------

std::string FormatReportJson(const Report& r) {
  json logo = {{"status", LogoStatusName(r.logo.status)}, {"kind", r.logo.kind}};
  logo["file"] = r.logo.file.empty() ? json(nullptr) : json(r.logo.file);
  if (r.logo.status == LogoReport::Status::kDrawn) {
    logo["png"] = r.logo.png.string();
    logo["width"] = r.logo.width;
    logo["height"] = r.logo.height;
    logo["format"] = r.logo.what;
    logo["changed"] = r.logo.changed;
  } else {
    logo["reason"] = r.logo.what;
  }
  json boxes = json::array();
  for (const MessageBoxSeen& b : r.messageBoxes) {
    json j = {{"program", b.program}, {"pid", b.pid}, {"caption", b.caption}, {"text", b.text},
              {"icon", b.icon},       {"buttons", b.buttons}};
    j["answer"] = b.answer ? json(*b.answer) : json(nullptr);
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
  j["entries_not_carried_out"] = r.boot ? json(r.notCarriedOut) : json(nullptr);
  j["bluetooth_name"] = r.boot && !r.bluetooth.empty() ? json(r.bluetooth) : json(nullptr);
  j["logo_from_card"] = r.boot && !r.logoFromCard.empty() ? json(r.logoFromCard) : json(nullptr);
  j["unit_failures"] = r.boot ? json(r.unitFailures) : json(nullptr);
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// ---- the two commands -------------------------------------------------------------------------

int SnapshotCommand(const fs::path& dir, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (!fs::is_directory(dir / "fs", ec)) {
    err << "unitsim snapshot: " << dir.string() << ": not a unit image (no fs/ folder)\n";
    return tools::kBrokenImage;
  }
  Snapshot s;
  std::string error = TakeSnapshot(dir, s);
  if (error.empty()) error = SaveSnapshot(dir, s);
  if (!error.empty()) {
    err << "unitsim snapshot: " << error << "\n";
    return tools::kUsage;
  }
  size_t files = 0, folders = 0;
  std::uint64_t bytes = 0;
  for (const EntryState& e : s.fs) {
    if (e.folder) {
      ++folders;
    } else {
      ++files;
      bytes += e.size;
    }
  }
  out << "snapshot of " << dir.string() << " in " << (dir / kSnapshotFile).string() << ": fs/ " << files
      << (files == 1 ? " file" : " files") << " (" << Bytes(bytes) << ") in " << folders
      << (folders == 1 ? " folder" : " folders") << ", hw/ " << s.hw.size()
      << (s.hw.size() == 1 ? " file" : " files") << ", " << s.runLogs.size() << (s.runLogs.size() == 1 ? " log" : " logs") << " in run/\n";
  return tools::kOk;
}

int ReportCommand(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  Report report;
  std::string error;
  int code = MakeReport(options.dir, options.png, report, error);
  if (!error.empty()) {
    err << "unitsim report: " << error << "\n";
    return code;
  }
  if (!options.html.empty() && !WriteReportHtml(report, options.html, error)) {
    err << "unitsim report: " << error << "\n";
    return tools::kUsage;
  }
  out << (options.json ? FormatReportJson(report) : FormatReportText(report));
  if (code != tools::kOk && !options.json) err << "unitsim report: " << report.logo.what << "\n";
  return code;
}

tools::Command AddSnapshotCommand(CLI::App& app) {
  const auto dir = std::make_shared<std::string>();
  CLI::App* snapshotCmd = app.add_subcommand("snapshot", "Record the state of an image, for the report after a boot");
  snapshotCmd->footer(
      "Writes run/snapshot.json: every file and folder of fs/ (size, attributes as the\n"
      "unit sees them, a hash of the content), the files of hw/ and the size of each\n"
      "log in run/.");
  snapshotCmd->add_option("DIR", *dir, "Folder of the image")->required()->type_name("DIR");
  return {snapshotCmd, [dir] { return SnapshotCommand(*dir, std::cout, std::cerr); }};
}

tools::Command AddReportCommand(CLI::App& app) {
  struct Given {
    ReportOptions report;
    std::string dir, png;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* reportCmd = app.add_subcommand("report", "Show what changed on an image since its snapshot");
  reportCmd->footer(
      "Files and folders of fs/ added, replaced (with old and new size), deleted, and\n"
      "whose attributes changed; hw/ files changed; the boot logo now stored, drawn\n"
      "as a PNG (default run/logo.png); every message box since the snapshot with its\n"
      "answer; the debug log's path and line count; how each process ended\n"
      "(run/processes.log, when a boot wrote one).\n"
      "Exit codes: 0 done; 1 a stored logo that cannot be one; 2 bad usage, not an\n"
      "image, no snapshot (run unitsim snapshot DIR, or boot, first), a broken unit.ini\n"
      "or a file that cannot be read or written.");
  reportCmd->add_option("DIR", g->dir, "Folder of the image")->required()->type_name("DIR");
  reportCmd->add_flag("--json", g->report.json, "Print the report as JSON");
  reportCmd->add_option("--png", g->png, "Where to draw the logo (default DIR/run/logo.png)")->type_name("FILE");
  reportCmd
      ->add_option("--html", g->report.html,
                   "Also write the report as one self-contained page: the logo, the dialogs\n"
                   "as shown, the file changes, the message boxes, a timeline of the boot")
      ->type_name("FILE");
  return {reportCmd, [g] {
            g->report.dir = g->dir;
            g->report.png = g->png;
            return ReportCommand(g->report, std::cout, std::cerr);
          }};
}

}  // namespace unitsim
