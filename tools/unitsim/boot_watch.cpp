// boot_watch.cpp - following a boot through run/trace.log and run/ui.log
// (boot_watch.h).
#include "unitsim/boot_watch.h"

#include <charconv>
#include <fstream>

#include "unitsim/report.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

// The whole text must be one decimal number: "12" passes, while "12x", " 12" and "" fail. After a
// failure `out` may still have been written (12 for "12x"), so callers use it only on true.
bool ToInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// substr cuts the count to what is there, so a line shorter than the prefix simply compares
// unequal.
bool Starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string Who(const LogLine& l) { return l.program + "[" + std::to_string(l.pid) + "]"; }

// The first blank-ended word of `in`, which moves past it and the blank.
std::string_view Word(std::string_view& in) {
  // Without a blank the whole rest is the word and `in` becomes empty; a further call then yields
  // an empty word, which ToInt refuses.
  size_t end = in.find(' ');
  std::string_view w = in.substr(0, end);
  in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
  return w;
}

}  // namespace

// Splits "<time> <program>[<pid>] <event>": "0.5 QZ_LAUNCHER[42] exit 0" gives program
// QZ_LAUNCHER, pid 42 and event "exit 0". On false, `out` may be partly filled.
bool ParseLogLine(std::string_view line, LogLine& out) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  line.remove_prefix(space + 1);  // the unit time
  space = line.find(' ');
  std::string_view head = line.substr(0, space);
  // The last bracket counts, so a program name may itself hold one.
  size_t open = head.rfind('[');
  if (open == std::string_view::npos || head.back() != ']') return false;
  // For "QZ_LAUNCHER[42]" the size is 15 and the bracket is at 11: 15 - 11 - 2 leaves the two
  // digits.
  if (!ToInt(head.substr(open + 1, head.size() - open - 2), out.pid)) return false;
  out.program = std::string(head.substr(0, open));
  out.event = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
  return true;
}

// Takes one whole line into the state that OnScreen later reports, and adds a note for what a
// person should be told. `trace` picks the log's vocabulary; lines of another form are passed
// over.
void BootWatch::Feed(std::string_view line, bool trace, std::vector<std::string>& notes) {
  LogLine l;
  if (!ParseLogLine(line, l)) return;
  ProcessSeen& p = processes[l.pid];
  p.program = l.program;
  std::string_view ev = l.event;
  // Started where its process id is not ours to know (under Wine): the
  // first launcher that logs is the one.
  if (launcherPid == 0 && l.program == "QZ_LAUNCHER") launcherPid = l.pid;

  if (trace) {
    if (Starts(ev, "exit ")) {
      int code = 0;
      if (ToInt(ev.substr(5), code)) p.exitCode = code;
      return;
    }
    // Either outcome ends the wait for the shell. The note drops the seven characters of "shell:
    // ".
    if (Starts(ev, "shell: window") || Starts(ev, "shell: not present")) {
      shellReady = true;
      notes.push_back(Who(l) + " " + std::string(ev.substr(7)));
      return;
    }
    if (l.pid != launcherPid) return;
    // The launcher's start of the updater and the end of its wait.
    if (Starts(ev, "CreateProcessW ")) {
      size_t started = ev.find(" started pid ");
      if (started != std::string_view::npos) {
        std::string_view rest = ev.substr(started + 13);
        int pid = 0;
        // Only the first start counts; a later one neither replaces the pid nor adds a note.
        if (ToInt(Word(rest), pid) && !updaterPid) {
          updaterPid = pid;
          notes.push_back("the launcher started the updater, pid " + std::to_string(pid));
        }
      } else if (size_t failed = ev.rfind(" failed "); failed != std::string_view::npos) {
        int error = 0;
        // Set before the number is parsed, so a failure is known even when its error code cannot
        // be read.
        updaterStartFailed = true;
        if (ToInt(ev.substr(failed + 8), error)) updaterError = error;
        notes.push_back("the launcher could not start " + std::string(ev.substr(15, failed - 15)) + " (error " +
                        std::string(ev.substr(failed + 8)) + ")");
      }
      return;
    }
    if (Starts(ev, "process ") && updaterPid) {
      std::string_view rest = ev.substr(8);
      int pid = 0, code = 0;
      // The order of the tests matters, as each Word moves `rest` on: "57 ended 0" is compared as
      // pid 57, then "ended", and leaves "0" as the exit code.
      if (ToInt(Word(rest), pid) && pid == *updaterPid && Word(rest) == "ended" && ToInt(rest, code)) {
        updaterEnded = code;
        // Held back because the trace is read before ui.log; Poll adds it after the dialog notes.
        deferred_.push_back("the updater ended with exit code " + std::to_string(code));
      }
    }
    return;
  }

  // ui.log
  if (Starts(ev, "messagebox ")) {
    std::string_view rest = ev.substr(11);
    BoxWaiting box;
    // The check for an empty rest also guards the remove_prefix below, which is undefined on an
    // empty view.
    if (!UnquoteUiText(rest, box.caption) || rest.empty()) return;
    rest.remove_prefix(1);
    if (!UnquoteUiText(rest, box.text)) return;
    if (rest.ends_with(" shown")) {
      p.boxes.push_back(box);
      notes.push_back(Who(l) + " message box \"" + box.text + "\"");
    } else {
      // Any ending but " shown" takes the box as closed. One match is removed, so of two identical
      // boxes the other stays waiting; the loop must stop there because erase invalidates the
      // iterator.
      for (auto it = p.boxes.begin(); it != p.boxes.end(); ++it)
        if (it->caption == box.caption && it->text == box.text) {
          p.boxes.erase(it);
          break;
        }
    }
    return;
  }
  if (!Starts(ev, "dialog ")) return;
  std::string_view rest = ev.substr(7);
  const std::string name(Word(rest));
  DialogSeen& d = p.dialogs[name];
  // Creation records only the caption; the dialog counts as visible from its "shown" line on.
  if (rest.starts_with('"')) {  // "<caption>" created
    std::string caption;
    if (UnquoteUiText(rest, caption)) d.caption = caption;
    return;
  }
  if (rest == "shown") {
    d.visible = true;
    notes.push_back(Who(l) + " shows dialog " + name + " \"" + d.caption + "\"");
  } else if (rest == "hidden") {
    d.visible = false;
    if (l.pid == launcherPid) launcherHidden = true;
  } else if (rest == "destroyed" || Starts(rest, "ended ")) {
    d.visible = false;
    d.gone = true;
  } else if (Starts(rest, "text ")) {
    rest.remove_prefix(5);
    std::string caption;
    if (UnquoteUiText(rest, caption)) d.caption = caption;
  } else if (Starts(rest, "control ")) {
    Word(rest);  // "control"
    Word(rest);  // its id
    if (Starts(rest, "progress pos ")) {
      int pos = 0;
      if (ToInt(rest.substr(13), pos)) d.progress = pos;
    } else if (Starts(rest, "progress range ")) {
      // In "progress range 0 100" the low end is skipped and 100 kept.
      rest.remove_prefix(15);
      Word(rest);
      int high = 0;
      if (ToInt(rest, high)) d.rangeHigh = high;
    }
  }
}

// Feeds the lines appended since the last call. `offset` counts the bytes already taken and
// `partial` keeps a last line still being written. A log that does not exist yet is no error: the
// next poll tries again.
void BootWatch::Read(const char* name, Tail& tail, bool trace, std::vector<std::string>& notes) {
  const fs::path file = run_ / name;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size <= tail.offset) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(tail.offset));
  std::string bytes(static_cast<size_t>(size - tail.offset), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read keeps only the bytes that arrived, so the offset never passes data not yet seen.
  bytes.resize(static_cast<size_t>(in.gcount()));
  tail.offset += bytes.size();
  tail.partial += bytes;
  size_t start = 0;
  for (size_t end; (end = tail.partial.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(tail.partial.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Feed(line, trace, notes);
  }
  // Erased only after the loop, since the lines fed are views into this buffer. From "ab\ncd",
  // "ab" is fed and "cd" waits for its line end.
  tail.partial.erase(0, start);
}

// Returns only what is new since the previous call. Notes are grouped by log, not merged by time.
std::vector<std::string> BootWatch::Poll() {
  std::vector<std::string> notes;
  // The trace first: the start of the updater comes before its dialog.
  Read("trace.log", trace_, true, notes);
  Read("ui.log", ui_, false, notes);
  // The end of the updater is told after what it showed before it ended.
  notes.insert(notes.end(), deferred_.begin(), deferred_.end());
  deferred_.clear();
  return notes;
}

// Reads no log itself: it describes the state as of the last Poll.
std::vector<std::string> BootWatch::OnScreen() const {
  std::vector<std::string> out;
  for (const auto& [pid, p] : processes) {
    const std::string who = p.program + "[" + std::to_string(pid) + "]";
    for (const BoxWaiting& b : p.boxes)
      out.push_back(who + " message box \"" + b.caption + "\": \"" + b.text + "\", not answered");
    for (const auto& [name, d] : p.dialogs) {
      if (!d.visible) continue;
      std::string line = who + " dialog " + name + " \"" + d.caption + "\" shown";
      // Tests whether a position was ever logged, so a bar at 0 is still reported.
      if (d.progress)
        line += ", progress " + std::to_string(*d.progress) + " of " + std::to_string(d.rangeHigh);
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace unitsim
