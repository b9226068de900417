// report_logs.cpp - reading the logs of a boot: the message boxes of ui.log,
// the processes of processes.log, lines counted, and the part of a log
// written since the snapshot (report.h).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "commands.h"
#include "report_parts.h"

namespace fs = std::filesystem;

namespace unitsim {

using namespace report_parts;

namespace {

// Binary mode keeps every byte, because ReadLog compares the length with the byte count in the
// snapshot and uses that count as an offset. An empty file gives an empty string and true.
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

// Cuts the first word off `in` and leaves the blank after it for the next call. At the end of the
// text the word is empty, which ParseBoxLine uses to check that nothing follows.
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

// The whole text must be one decimal number that fits an int. For "12a" parsing stops at the "a",
// so the result is false although `out` already holds 12; callers drop the value on false.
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

// Takes two forms after the quoted caption and text: "icon <icon> [buttons <buttons>] shown" and
// "answered <id>". On false, `e` may be partly filled, so the caller starts each line with a new
// one.
bool ParseBoxLine(std::string_view line, BoxEvent& e) {
  static constexpr std::string_view kMark = " messagebox \"";
  size_t at = line.find(kMark);
  if (at == std::string_view::npos) return false;
  // "<ms> <program>[<pid>]" before the event.
  std::string_view head = line.substr(0, at);
  while (!head.empty() && head.front() == ' ') head.remove_prefix(1);
  size_t space = head.find(' ');
  // An empty head has no blank and fails the first test, so back() is not reached on an empty
  // view.
  if (space == std::string_view::npos || head.back() != ']') return false;
  head.remove_prefix(space + 1);
  // The last bracket is the one before the pid, so a program name may hold brackets itself:
  // "a[1][7]" is program "a[1]", pid 7.
  size_t open = head.rfind('[');
  // Leaves out both brackets: for "app[12]", open is 3 and the size 7, so 2 characters are parsed.
  if (open == std::string_view::npos || !ParseInt(head.substr(open + 1, head.size() - open - 2), e.pid))
    return false;
  e.program = std::string(head.substr(0, open));

  // The mark ends with the caption's opening quote. Going back one character keeps that quote in
  // `rest`, as UnquoteUiText demands it.
  std::string_view rest = line.substr(at + kMark.size() - 1);
  if (!UnquoteUiText(rest, e.caption) || rest.empty() || rest.front() != ' ') return false;
  rest.remove_prefix(1);
  if (!UnquoteUiText(rest, e.text)) return false;
  std::string_view word = NextWord(rest);
  if (word == "answered") return ParseInt(NextWord(rest), e.answer) && NextWord(rest).empty();
  if (word != "icon") return false;
  e.shown = true;
  e.icon = std::string(NextWord(rest));
  // A line without the "buttons" word stands for a plain OK box.
  e.buttons = "ok";
  word = NextWord(rest);
  if (word == "buttons") {
    e.buttons = std::string(NextWord(rest));
    word = NextWord(rest);
  }
  return word == "shown" && NextWord(rest).empty() && !e.icon.empty();
}

}  // namespace

// ---- the part of a log since the snapshot --------------------------------------------------

namespace report_parts {

// A log that is not there is no failure: `piece` stays as it came, with present false. Only a file
// that exists and cannot be opened ends in kUsage.
int ReadLog(const fs::path& image, const Snapshot& snapshot, const char* name, LogPiece& piece,
            Report& report, std::string& error) {
  const fs::path file = image / "run" / name;
  std::error_code ec;
  if (!fs::exists(file, ec)) return tools::kOk;
  if (!ReadText(file, piece.all, error)) return tools::kUsage;
  piece.present = true;
  // A log the snapshot does not list counts as 0 bytes then, so all of it is new.
  auto it = snapshot.runLogs.find(name);
  std::uint64_t before = it == snapshot.runLogs.end() ? 0 : it->second;
  // With 500 bytes then and 200 now, the offset would lie past the end and New() would throw from
  // substr. Equal sizes are fine and give an empty new part.
  if (before > piece.all.size()) {
    report.notes.push_back(std::string("run/") + name + " is shorter than at the snapshot (" +
                           std::to_string(before) + " bytes then, " + std::to_string(piece.all.size()) +
                           " now): it was started afresh, all of it is counted as new");
    before = 0;
  }
  piece.since = static_cast<size_t>(before);
  return tools::kOk;
}

}  // namespace report_parts

// ---- reading the logs -------------------------------------------------------------

bool UnquoteUiText(std::string_view& in, std::string& out) {
  // `in` moves past the closing quote only on success; on failure it is unchanged, while `out` may
  // hold the part decoded so far.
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
        // Exactly two hex digits must follow: "\x41" gives "A", while "\x4g" fails below because
        // parsing stops after one digit.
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
  // The text ended without a closing quote.
  return false;
}

// Boxes are returned in the order their lines come in the log. The map holds indexes into the
// result, which stay valid when the vector grows.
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
      // The index is taken before the push, so it is that of the box added next.
      open[key].push_back(boxes.size());
      boxes.push_back({e.program, e.pid, e.caption, e.text, e.icon, e.buttons, std::nullopt});
      continue;
    }
    auto it = open.find(key);
    // A key stays in the map after its last box was answered, so an empty list must be tested as
    // well as a missing key.
    if (it == open.end() || it->second.empty()) {
      // Shown before the snapshot, answered after it: still worth telling.
      boxes.push_back({e.program, e.pid, e.caption, e.text, "", "", e.answer});
      continue;
    }
    // Equal boxes are answered oldest first: with two at indexes 0 and 1, the first answer goes to
    // 0 and the second to 1.
    boxes[it->second.front()].answer = e.answer;
    it->second.erase(it->second.begin());
  }
  return boxes;
}

// The ids are the Win32 MessageBox results, IDOK (1) to IDNO (7). Other ids give "", not null, so
// callers can test the first character.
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

// `firstLine` is the number in the file of the first line of `text`, so that notes name the right
// line when only a later part is passed.
std::vector<ProcessEnd> ReadProcesses(std::string_view text, std::vector<std::string>& notes, int firstLine) {
  std::vector<ProcessEnd> out;
  int number = firstLine - 1;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank lines are skipped, as they take up a number too.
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
      // "my app.exe 7 exit 3" gives up 3, then "exit", then 7, and what is left, "my app.exe", is
      // the program.
      p.state = "exit";
      ok = PopWord(rest, word) && word == "exit";
    } else {
      ok = false;
    }
    ok = ok && PopWord(rest, pid) && ParseInt(pid, p.pid) && !rest.empty();
    p.program = std::string(rest);
    // A bad line costs only itself: it becomes a note and reading goes on.
    if (!ok) {
      notes.push_back("run/processes.log:" + std::to_string(number) + ": not understood: \"" + std::string(line) +
                      "\" (expected <program> <pid> exit <code> | killed | running)");
      continue;
    }
    // A later line for the same program and pid replaces the earlier one in its place, so the last
    // state wins and the order of first appearance is kept.
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const ProcessEnd& q) { return q.pid == p.pid && q.program == p.program; });
    if (same != out.end()) *same = p;
    else out.push_back(p);
  }
  return out;
}

// Counts line ends, plus one for a last line without its own: "a\nb" and "a\nb\n" are both 2, and
// empty text is 0.
std::uint64_t CountLines(std::string_view text) {
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  size_t last = text.rfind('\n');
  std::string_view tail = last == std::string_view::npos ? text : text.substr(last + 1);
  // "\n\r" ends a line too: its "\r" is not a line of its own.
  if (!tail.empty() && tail != "\r") ++lines;
  return lines;
}

}  // namespace unitsim
