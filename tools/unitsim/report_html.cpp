// report_html.cpp - `unitsim report DIR --html FILE`: the report of a boot as
// one self-contained page a person can open anywhere (no network, no file
// beside it): the stored logo as an image, the dialogs as the boot showed
// them, the file changes with their sizes, the message boxes, and a
// timeline of the boot on the unit's clock.
//
// The page is made from the report's own JSON (so every section the report
// has, the page has too, with the same figures) and from the lines of
// run/ui.log and run/trace.log written since the snapshot:
//   ui.log     <ms> <program>[<pid>] dialog <id> "<caption>" created
//              <ms> <program>[<pid>] dialog <id> control <cid> <class> "<text>"
//              <ms> <program>[<pid>] dialog <id> control <cid> progress range <lo> <hi> | pos <p>
//              <ms> <program>[<pid>] dialog <id> shown | hidden | destroyed
//              <ms> <program>[<pid>] messagebox "<caption>" "<text>" ... shown | answered <id>
//              <ms> <program>[<pid>] window "<title>" created | shown | destroyed
//   trace.log  <ms> <program>[<pid>] CreateProcessW "<path>" started pid <child> ...
// Each process counts its own milliseconds from its own start. The
// launcher's clock is the boot's; a program the launcher started is placed
// by the CreateProcessW line that started it; the shell, started just
// before the launcher, is placed at 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "unitsim/report.h"
#include "unitsim/report_html.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

using Json = nlohmann::ordered_json;

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const auto b = [&](size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
    const unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

bool ReadWhole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// A value of the report's JSON as the page shows it.
std::string Cell(const Json& v) {
  if (v.is_null()) return "<span class=none>none</span>";
  if (v.is_string()) return Escape(v.get<std::string>());
  if (v.is_array()) {
    std::string out;
    for (const Json& e : v) out += (out.empty() ? "" : ", ") + Cell(e);
    return out;
  }
  if (v.is_object()) {
    std::string out;
    for (const auto& [k, e] : v.items()) out += (out.empty() ? "" : "; ") + Escape(k) + ": " + Cell(e);
    return out;
  }
  return Escape(v.dump());
}

// A table of an array of objects: one column per key any of them has.
std::string Table(const Json& rows, const std::string& cls = "") {
  std::vector<std::string> keys;
  for (const Json& r : rows)
    if (r.is_object())
      for (const auto& [k, v] : r.items())
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  std::string out = "<table" + (cls.empty() ? "" : " class=\"" + cls + "\"") + "><tr>";
  for (const std::string& k : keys) out += "<th>" + Escape(k) + "</th>";
  out += "</tr>\n";
  for (const Json& r : rows) {
    out += "<tr>";
    for (const std::string& k : keys) out += "<td>" + (r.contains(k) ? Cell(r[k]) : "") + "</td>";
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

// The part of run/<name> written since the snapshot.
std::string NewPart(const fs::path& image, const char* name) {
  std::string all, snapshot;
  if (!ReadWhole(image / "run" / name, all)) return "";
  std::uint64_t since = 0;
  if (ReadWhole(image / "run" / "snapshot.json", snapshot)) {
    const Json j = Json::parse(snapshot, nullptr, false);
    if (!j.is_discarded() && j.contains("run") && j["run"].contains(name) && j["run"][name].is_number_unsigned())
      since = j["run"][name].get<std::uint64_t>();
  }
  return since <= all.size() ? all.substr(static_cast<size_t>(since)) : all;
}

struct LogLine {
  std::uint64_t ms = 0;     // the process's own clock
  std::string program;
  int pid = 0;
  std::string rest;         // what follows "program[pid] "
};

bool ParseLine(std::string_view line, LogLine& out) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  if (std::from_chars(line.data(), line.data() + space, out.ms).ec != std::errc()) return false;
  line.remove_prefix(space + 1);
  const size_t open = line.find('['), close = line.find("] ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.program = std::string(line.substr(0, open));
  if (std::from_chars(line.data() + open + 1, line.data() + close, out.pid).ec != std::errc()) return false;
  out.rest = std::string(line.substr(close + 2));
  return true;
}

std::vector<LogLine> Lines(const std::string& text) {
  std::vector<LogLine> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LogLine l;
    if (ParseLine(line, l)) out.push_back(std::move(l));
  }
  return out;
}

// ui.log quotes its texts; the page shows them as they were on the screen.
std::string Unquoted(std::string_view& rest) {
  std::string text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!UnquoteUiText(rest, text)) return "";
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return text;
}

struct Dialog {
  std::string program;
  int pid = 0;
  std::string id;
  std::string caption;
  struct Control {
    std::string id, cls, text;
    std::vector<std::string> earlier;  // texts it showed before (SetWindowText)
  };
  std::vector<Control> controls;
  std::string progress;  // the progress bar's range as logged: "0 4"
  int pos = -1;          // its last position logged
};

std::string Dialogs(const std::vector<LogLine>& ui) {
  std::vector<Dialog> dialogs;
  const auto find = [&](int pid, const std::string& id) -> Dialog* {
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
      if (it->pid == pid && it->id == id) return &*it;
    return nullptr;
  };
  for (const LogLine& l : ui) {
    std::string_view rest = l.rest;
    if (rest.rfind("dialog ", 0) != 0) continue;
    rest.remove_prefix(7);
    const std::string id(rest.substr(0, rest.find(' ')));
    rest.remove_prefix(std::min(rest.size(), id.size() + 1));
    if (!rest.empty() && rest.front() == '"') {
      std::string caption = Unquoted(rest);
      if (rest == "created") dialogs.push_back({l.program, l.pid, id, caption, {}, "", -1});
      continue;
    }
    Dialog* d = find(l.pid, id);
    if (!d || rest.rfind("control ", 0) != 0) continue;
    rest.remove_prefix(8);
    const std::string cid(rest.substr(0, rest.find(' ')));
    rest.remove_prefix(std::min(rest.size(), cid.size() + 1));
    const std::string cls(rest.substr(0, rest.find(' ')));
    rest.remove_prefix(std::min(rest.size(), cls.size() + 1));
    if (cls == "progress" && rest.rfind("range ", 0) == 0) {
      d->progress = std::string(rest.substr(6));
    } else if (cls == "progress" && rest.rfind("pos ", 0) == 0) {
      std::from_chars(rest.data() + 4, rest.data() + rest.size(), d->pos);
    } else if (!rest.empty() && rest.front() == '"') {
      // A control with an id of its own that shows a new text is the same
      // control (the static -1 labels are many controls).
      auto same = std::find_if(d->controls.begin(), d->controls.end(),
                               [&](const Dialog::Control& c) { return cid != "-1" && c.id == cid; });
      if (same == d->controls.end()) {
        d->controls.push_back({cid, cls, Unquoted(rest), {}});
      } else {
        same->earlier.push_back(same->text);
        same->text = Unquoted(rest);
      }
    }
  }
  if (dialogs.empty()) return "<p class=none>No dialog was shown.</p>\n";
  std::string out;
  for (const Dialog& d : dialogs) {
    out += "<div class=dialog><div class=caption>" + Escape(d.caption) + "</div><div class=body>";
    for (const Dialog::Control& c : d.controls) {
      const std::string& cls = c.cls;
      if (cls == "progress") {
        out += "<div class=progress title=\"progress bar\">";
        if (!d.progress.empty()) {
          int lo = 0, hi = 0;
          std::istringstream r(d.progress);
          r >> lo >> hi;
          const int at = d.pos >= 0 ? d.pos : lo;
          const int percent = hi > lo ? std::clamp((at - lo) * 100 / (hi - lo), 0, 100) : 0;
          out += "<div class=bar style=\"width:" + std::to_string(percent) + "%\"></div></div>"
                 "<div class=note>range " + Escape(d.progress) + ", last position shown " +
                 (d.pos >= 0 ? std::to_string(d.pos) : std::string("none")) + "</div>";
        } else {
          out += "</div><div class=note>no range was set: the bar never moved</div>";
        }
        continue;
      }
      out += "<div class=\"control " + Escape(cls) + "\">" + Escape(c.text) + "</div>";
      for (const std::string& before : c.earlier) out += "<div class=note>before: " + Escape(before) + "</div>";
    }
    out += "</div><div class=note>" + Escape(d.program) + " (pid " + std::to_string(d.pid) + "), dialog " +
           Escape(d.id) + "</div></div>\n";
  }
  return out;
}

std::string Timeline(const std::vector<LogLine>& ui, const std::vector<LogLine>& trace) {
  // Where each process's clock starts on the boot's clock.
  std::map<int, std::int64_t> start;
  for (const LogLine& l : ui)
    if (l.program == "QZ_LAUNCHER" && !start.count(l.pid)) start[l.pid] = 0;
  for (const LogLine& l : trace) {
    const size_t at = l.rest.find(" started pid ");
    if (l.rest.rfind("CreateProcessW ", 0) != 0 || at == std::string::npos) continue;
    int child = 0;
    const char* p = l.rest.c_str() + at + 13;
    std::from_chars(p, l.rest.c_str() + l.rest.size(), child);
    const auto parent = start.find(l.pid);
    start[child] = (parent == start.end() ? 0 : parent->second) + static_cast<std::int64_t>(l.ms);
  }
  struct Event {
    std::int64_t ms;
    std::string who, what;
  };
  std::vector<Event> events;
  for (const LogLine& l : ui) {
    const std::string& r = l.rest;
    const bool shown = r.size() > 6 && r.compare(r.size() - 6, 6, " shown") == 0;
    const bool wanted = r.rfind("messagebox ", 0) == 0 || r.rfind("window ", 0) == 0 ||
                        (r.rfind("dialog ", 0) == 0 && r.find(" control ") == std::string::npos) ||
                        r.find(" progress range ") != std::string::npos;
    if (!wanted && !shown) continue;
    const auto s = start.find(l.pid);
    events.push_back({(s == start.end() ? 0 : s->second) + static_cast<std::int64_t>(l.ms),
                      l.program + " (" + std::to_string(l.pid) + ")", r});
  }
  for (const LogLine& l : trace)
    if (l.rest.rfind("CreateProcessW ", 0) == 0) {
      const auto s = start.find(l.pid);
      events.push_back({(s == start.end() ? 0 : s->second) + static_cast<std::int64_t>(l.ms),
                        l.program + " (" + std::to_string(l.pid) + ")", l.rest});
    }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });
  if (events.empty()) return "<p class=none>Nothing was recorded.</p>\n";
  std::string out = "<table class=timeline><tr><th>unit ms</th><th>program</th><th>what</th></tr>\n";
  for (const Event& e : events)
    out += "<tr><td class=num>" + std::to_string(e.ms) + "</td><td>" + Escape(e.who) + "</td><td>" + Escape(e.what) +
           "</td></tr>\n";
  return out + "</table>\n";
}

const char* kStyle = R"(
body{font-family:sans-serif;margin:2em;color:#222;max-width:70em}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left;vertical-align:top}
th{background:#f0f0f0}.num{text-align:right;font-variant-numeric:tabular-nums}.none{color:#888}
.dialog{display:inline-block;border:2px solid #2a4d8f;margin:.5em 1em .5em 0;min-width:18em;vertical-align:top}
.caption{background:#2a4d8f;color:#fff;padding:.2em .5em;font-weight:bold}.body{padding:.5em}
.control{margin:.2em 0}.control.groupbox{border-top:1px solid #999;color:#555;font-size:.9em}
.progress{border:1px solid #555;height:1em;background:#fff;margin:.3em 0}.bar{background:#3a3;height:100%}
.note{color:#666;font-size:.85em;padding:0 .5em .3em}.logo{border:1px solid #999;max-width:100%}
.failed{color:#b00;font-weight:bold}.ok{color:#070;font-weight:bold}
)";

}  // namespace

std::string HtmlEscape(std::string_view text) { return Escape(text); }

std::string HtmlPageStart(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>\n<title>" + Escape(title) + "</title>\n<style>" +
         kStyle + "</style></head><body>\n";
}

std::string HtmlPageEnd() { return "</body></html>\n"; }

std::string ReportSectionsHtml(const nlohmann::ordered_json& j, const std::string& idPrefix, int level) {
  const fs::path image = j.contains("image") && j["image"].is_string() ? fs::path(j["image"].get<std::string>()) : "";
  const std::vector<LogLine> ui = Lines(NewPart(image, "ui.log"));
  const std::vector<LogLine> trace = Lines(NewPart(image, "trace.log"));
  const std::string h = "h" + std::to_string(level), sub = "h" + std::to_string(level + 1);
  const auto heading = [&](const std::string& id, const std::string& title) {
    return "<" + h + " id=\"" + Escape(idPrefix + id) + "\">" + Escape(title) + "</" + h + ">\n";
  };

  std::string out = heading("logo", "Boot logo");
  std::string png;
  if (j.contains("logo") && j["logo"].is_object()) {
    const Json& logo = j["logo"];
    if (logo.value("status", "") == "drawn" && logo.contains("png") && logo["png"].is_string() &&
        ReadWhole(logo["png"].get<std::string>(), png))
      out += "<p><img class=logo alt=\"the stored boot logo\" src=\"data:image/png;base64," + Base64(png) + "\"></p>\n";
    out += Table(Json::array({logo}), "logo");
  }

  out += heading("dialogs", "Dialogs") + Dialogs(ui);

  out += heading("boxes", "Message boxes");
  if (j.contains("message_boxes") && !j["message_boxes"].empty())
    out += Table(j["message_boxes"], "boxes");
  else
    out += "<p class=none>No message box was shown.</p>\n";

  out += heading("files", "Files");
  bool anyChange = false;
  for (const char* area : {"fs", "hw"}) {
    if (!j.contains(area) || !j[area].is_object()) continue;
    for (const auto& [kind, rows] : j[area].items()) {
      if (!rows.is_array() || rows.empty()) continue;
      anyChange = true;
      out += "<" + sub + ">" + Escape(std::string(area) + "/: " + kind) + " (" + std::to_string(rows.size()) + ")</" +
             sub + ">\n" + Table(rows, std::string("files ") + area);
    }
  }
  if (!anyChange) out += "<p class=none>Nothing changed.</p>\n";

  // Whatever else the report holds (how processes ended, the debug log,
  // notes, and any section a later report adds), in its own words.
  for (const auto& [key, value] : j.items()) {
    if (key == "logo" || key == "message_boxes" || key == "fs" || key == "hw" || key == "image" ||
        key == "snapshot_taken")
      continue;
    out += heading(key, key);
    if (value.is_array() && !value.empty() && value[0].is_object())
      out += Table(value);
    else if (value.is_object())
      out += Table(Json::array({value}));
    else if (value.is_array() && value.empty())
      out += "<p class=none>none</p>\n";
    else
      out += "<p>" + Cell(value) + "</p>\n";
  }

  out += heading("timeline", "Timeline") +
         "<p class=note>Unit milliseconds from the launcher's start; a program the launcher started is placed "
         "where it started it.</p>\n" +
         Timeline(ui, trace);
  return out;
}

std::string ReportHtml(const Report& report) {
  Json j = Json::parse(FormatReportJson(report), nullptr, false);
  if (j.is_discarded()) j = Json{{"image", report.image.string()}};
  std::string out = HtmlPageStart("unitsim report: " + report.image.string());
  out += "<h1>What the boot did to " + Escape(report.image.string()) + "</h1>\n";
  out += "<p>Changes since the snapshot of " + Escape(report.taken) + ".</p>\n";
  return out + ReportSectionsHtml(j, "", 2) + HtmlPageEnd();
}

bool WriteReportHtml(const Report& report, const fs::path& file, std::string& error) {
  const std::string page = ReportHtml(report);
  // A file of our own beside the page, renamed over it once whole: a page
  // cut short by a full disk never takes the place of a good one.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = file.string() + ": cannot write: " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < page.size()) {
    const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  int writeError = done < page.size() ? (errno != 0 ? errno : EIO) : 0;
  if (::close(fd) != 0 && writeError == 0) writeError = errno;
  std::error_code ec;
  if (writeError == 0) {
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
    fs::rename(temp, file, ec);
  }
  if (writeError != 0 || ec) {
    error = file.string() + ": cannot write: " + (writeError != 0 ? std::strerror(writeError) : ec.message());
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace unitsim
