// matrix_output.cpp - what `unitsim matrix` shows: one table with a row per
// variant, each variant's outcome in full below it; the same as JSON; and
// as one self-contained page holding each variant's report (report_html.h).
//
// Every figure comes from the variant's own `unitsim plan --json` (how many
// entries the package holds) and `unitsim boot --json` (the rest), so a
// row says what a single boot of that variant says.
#include <algorithm>
#include <cstdio>

#include "common/cli.h"
#include "matrix_parts.h"
#include "unitsim/report_html.h"

namespace fs = std::filesystem;

namespace unitsim::matrix {

namespace {

// A missing key, a value that is not a string and an empty string all give "". The key is tested
// first because reading a missing key of a const object is undefined in this JSON library.
std::string Text(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// The package's entries, as the plan counted them; none without a package.
std::optional<size_t> EntryCount(const Outcome& o) {
  // Having no value is kept apart from a count of 0: without a package the table says "no
  // package", while a package with an empty list gives "0 of 0".
  if (!o.plan.is_object() || !o.plan.contains("package") || !o.plan["package"].is_object()) return std::nullopt;
  const Json& p = o.plan["package"];
  if (!p.value("present", false) || !p.contains("entries") || !p["entries"].is_array()) return std::nullopt;
  return p["entries"].size();
}

// Counts from the boot's report, while EntryCount counts from the plan. A variant without a report
// gives 0, so callers that show the figure check for a report first.
size_t NotCarriedOut(const Outcome& o) {
  return o.boot.is_object() && o.boot.contains("entries_not_carried_out") && o.boot["entries_not_carried_out"].is_array()
             ? o.boot["entries_not_carried_out"].size()
             : 0;
}

// An optional, because 0 is itself a platform kind and cannot stand for "not known".
std::optional<int> Kind(const Outcome& o) {
  if (o.boot.is_object() && o.boot.contains("logo") && o.boot["logo"].contains("kind") &&
      o.boot["logo"]["kind"].is_number_integer())
    return o.boot["logo"]["kind"].get<int>();
  return std::nullopt;
}

const Json& Boxes(const Outcome& o) {
  // The function returns a reference, so the empty list has to outlive the call. In the other case
  // the reference leads into `o` and is good only as long as `o` is.
  static const Json none = Json::array();
  return o.boot.is_object() && o.boot.contains("message_boxes") && o.boot["message_boxes"].is_array()
             ? o.boot["message_boxes"]
             : none;
}

// "stored in hw/raw_logo.bin", "refused", "none on the card": the logo's
// outcome in a few words (the whole of it is below the table).
std::string ShortLogo(const Outcome& o) {
  if (!o.boot.is_object()) return "-";
  const std::string logo = Text(o.boot, "logo_from_card");
  if (logo.empty()) return "none on the card";
  // The details start at the first " (": "refused (too large)" becomes "refused", and a text
  // without that mark is used whole.
  const size_t cut = logo.find(" (");
  return cut == std::string::npos ? logo : logo.substr(0, cut);
}

std::string Entries(const Outcome& o) {
  // The plan may be there although the boot gave no report. Such a variant shows "-", since
  // nothing is known about what was carried out.
  if (!o.boot.is_object()) return "-";
  const std::optional<size_t> count = EntryCount(o);
  if (!count) return "no package";
  // The two figures come from different steps, so the missed entries are capped at the count; the
  // unsigned subtraction would otherwise wrap round. 12 entries with 3 missed give "9 of 12", and
  // 2 with 5 missed give "0 of 2".
  const size_t missed = std::min(NotCarriedOut(o), *count);
  return std::to_string(*count - missed) + " of " + std::to_string(*count);
}

std::string UnitTime(const Outcome& o) {
  // One decimal is kept: 12.345 is shown as "12.3 s".
  if (!o.unitSeconds) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", *o.unitSeconds);
  return text;
}

// "\"UPDATE LOGO FAILED.\" from QZ_LAUNCHER (caption \"QZ_LAUNCHER\"), answered OK: what it means".
std::string BoxLine(const Json& b) {
  std::string line = "\"" + Text(b, "text") + "\" from " + Text(b, "program") + " (caption \"" + Text(b, "caption") + "\")";
  // The answer is left out when the report holds no text for it, and so is the explanation below.
  if (b.contains("answer_name") && b["answer_name"].is_string()) line += ", answered " + Text(b, "answer_name");
  const std::string why = Text(b, "explanation");
  if (!why.empty()) line += ": " + why;
  return line;
}

// The card folder is always named, with the default that RunVariant uses, so two variants that
// differ only in that folder can be told apart.
std::string Settings(const Variant& v) {
  std::string out;
  for (const std::string& s : v.sets) out += (out.empty() ? "" : ", ") + s;
  if (out.empty()) out = "unit.ini's defaults";
  return out + "; card folder \"" + v.cardFolder.value_or("Storage Card") + "\"";
}

// The width is counted in bytes. A text that is already as wide or wider comes back uncut, so a
// width of 0 means no padding.
std::string Pad(const std::string& s, size_t width, bool right = false) {
  if (s.size() >= width) return s;
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

}  // namespace

// These words appear in the table, in the page and as "result" in the JSON, so changing one
// changes what a reader of the JSON has to look for.
const char* StateName(Outcome::State state) {
  switch (state) {
    case Outcome::State::kNotRun: return "not run";
    case Outcome::State::kOk: return "ok";
    case Outcome::State::kFails: return "fails";
    case Outcome::State::kError: return "error";
    case Outcome::State::kInterrupted: return "interrupted";
  }
  return "";
}

std::string Summary(const Outcome& o) {
  switch (o.state) {
    case Outcome::State::kOk: return "ok";
    case Outcome::State::kFails: {
      // RunVariant sets kFails only for a report whose unit_failures is a list with something in
      // it.
      const Json& f = o.boot["unit_failures"];
      std::string out = "fails: " + (f.empty() ? std::string() : f[0].get<std::string>());
      // Only the first failure is quoted, to keep the progress line and the headings short. With 3
      // failures it is followed by " (and 2 more)".
      if (f.size() > 1) out += " (and " + std::to_string(f.size() - 1) + " more)";
      return out;
    }
    case Outcome::State::kError:
    case Outcome::State::kInterrupted: return std::string(StateName(o.state)) + ": " + o.error;
    case Outcome::State::kNotRun: return "not run";
  }
  return "";
}

std::string FormatText(const RunInfo& info, const std::vector<Variant>& variants, const std::vector<Outcome>& outcomes) {
  std::string out = tools::Count(static_cast<std::int64_t>(variants.size()), "unit variant", "unit variants") +
                    " booted with " + info.card;
  if (info.timeScale) {
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", *info.timeScale);
    out += std::string(", time scale ") + scale;
  }
  out += ":\n\n";
  // The order of these columns is relied on twice below: by the cells of each row and by the
  // column numbers that are set to the right.
  const std::vector<std::string> head = {"#", "variant", "kind", "logo", "entries", "boxes", "unit time", "result"};
  std::vector<std::vector<std::string>> rows = {head};
  for (size_t i = 0; i < variants.size(); ++i) {
    // Variants and outcomes belong together by position, so both lists must have the same order
    // and an outcome for each variant. The number shown is the variant's own, not the index.
    const Outcome& o = outcomes[i];
    const std::optional<int> kind = Kind(o);
    rows.push_back({std::to_string(variants[i].number), variants[i].name, kind ? std::to_string(*kind) : "-",
                    ShortLogo(o), Entries(o), o.boot.is_object() ? std::to_string(Boxes(o).size()) : "-", UnitTime(o),
                    StateName(o.state)});
  }
  // The heading is one of the rows, so a column is never narrower than its title.
  std::vector<size_t> width(head.size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      // The columns #, kind, boxes and unit time are set to the right, so that their digits line
      // up.
      const bool right = c == 0 || c == 2 || c == 5 || c == 6;
      // The last column gets width 0, which leaves no trailing spaces on the lines.
      line += (c ? "  " : "") + Pad(row[c], c + 1 == row.size() ? 0 : width[c], right);
    }
    out += line + "\n";
  }

  for (size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    const Outcome& o = outcomes[i];
    out += "\n" + std::to_string(v.number) + ". " + v.name + ": " + Summary(o) + "\n";
    out += "   settings: " + Settings(v) + "\n";
    if (o.kept) out += "   kept: " + o.image.string() + " (the steps' output: " + (o.folder / "steps.log").string() + ")\n";
    // Without a report only the summary, the settings and the kept folder can be told; the lines
    // below all read the report.
    if (!o.boot.is_object()) continue;
    const std::string logo = Text(o.boot, "logo_from_card");
    out += "   logo: " + (logo.empty() ? std::string("none on the card") : logo) + "\n";
    const std::optional<size_t> count = EntryCount(o);
    if (count)
      out += "   entries: " + std::to_string(*count - std::min(NotCarriedOut(o), *count)) + " of " +
             tools::Count(static_cast<std::int64_t>(*count), "entry", "entries") + " carried out\n";
    else
      out += "   entries: no package on the card\n";
    for (const Json& e : o.boot["entries_not_carried_out"]) out += "     not carried out: " + e.get<std::string>() + "\n";
    if (Boxes(o).empty()) out += "   message boxes: none\n";
    for (const Json& b : Boxes(o)) out += "   message box " + BoxLine(b) + "\n";
    const std::string name = Text(o.boot, "bluetooth_name");
    // The name's bytes are in the JSON; here whether it was written, and where.
    const bool written = name.rfind("written at offset", 0) == 0;
    // The text is cut at its last ": ", so "written at offset 64: 41 42" becomes "written at
    // offset 64". Without that mark rfind gives npos and the text stays whole.
    if (!name.empty()) out += "   Bluetooth name: " + (written ? name.substr(0, name.rfind(": ")) : name) + "\n";
    if (o.unitSeconds) out += "   boot: " + UnitTime(o) + " on the unit's clock (the launcher's start to its dialog hidden)\n";
    else out += "   boot: " + Text(o.boot["boot"], "reason") + "\n";
    // The summary above quotes only the first failure; here all of them are listed.
    if (o.state == Outcome::State::kFails)
      for (const Json& f : o.boot["unit_failures"]) out += "   fails: " + f.get<std::string>() + "\n";
  }
  return out;
}

namespace {

// One row of the JSON. What is not known is null and not left out, so each row has the same keys
// whatever became of its variant.
Json VariantJson(const Variant& v, const Outcome& o) {
  Json j = {{"number", v.number}, {"name", v.name}, {"settings", v.sets},
            {"card_folder", v.cardFolder.value_or("Storage Card")}, {"result", StateName(o.state)}};
  j["error"] = o.error.empty() ? Json(nullptr) : Json(o.error);
  j["kept"] = o.kept;
  // The folder of a variant that is not kept is removed before the table is printed, so its path
  // is given as null and not as a place that is gone.
  j["folder"] = o.kept ? Json(o.folder.string()) : Json(nullptr);
  j["image"] = o.kept ? Json(o.image.string()) : Json(nullptr);
  const std::optional<int> kind = Kind(o);
  j["kind"] = kind ? Json(*kind) : Json(nullptr);
  const bool booted = o.boot.is_object();
  j["logo_from_card"] = booted ? o.boot["logo_from_card"] : Json(nullptr);
  const std::optional<size_t> count = EntryCount(o);
  // The plan alone could give this count, but it is shown only with a boot report, as in the text
  // table.
  j["entry_count"] = booted && count ? Json(*count) : Json(nullptr);
  j["entries_not_carried_out"] = booted ? o.boot["entries_not_carried_out"] : Json(nullptr);
  j["message_boxes"] = booted ? o.boot["message_boxes"] : Json(nullptr);
  j["bluetooth_name"] = booted ? o.boot["bluetooth_name"] : Json(nullptr);
  j["unit_failures"] = booted ? o.boot["unit_failures"] : Json(nullptr);
  if (booted) {
    // A copy, because the outcome is const here and the launcher's time is not part of the boot's
    // own report. It is added beside the reported fields.
    Json boot = o.boot["boot"];
    boot["unit_seconds"] = o.unitSeconds ? Json(*o.unitSeconds) : Json(nullptr);
    j["boot"] = boot;
  } else {
    j["boot"] = nullptr;
  }
  return j;
}

}  // namespace

std::string FormatJson(const RunInfo& info, const std::vector<Variant>& variants, const std::vector<Outcome>& outcomes) {
  Json j = {{"card", info.card}};
  j["time_scale"] = info.timeScale ? Json(*info.timeScale) : Json(nullptr);
  j["folder"] = info.out.string();
  bool fails = false;
  Json rows = Json::array();
  for (size_t i = 0; i < variants.size(); ++i) {
    rows.push_back(VariantJson(variants[i], outcomes[i]));
    // True only for a variant that ran and failed. One that ended in an error or was interrupted
    // does not set it, so false does not mean that all were ok; "result" in each row tells that.
    fails = fails || outcomes[i].state == Outcome::State::kFails;
  }
  j["unit_fails"] = fails;
  j["variants"] = rows;
  // Names and messages may hold bytes that are not valid UTF-8. With `replace` they become the
  // replacement character; by default dump would throw and no table would be printed.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The table comes first, then a section for each variant. Texts taken from outside are escaped
// where they are put in, as the pieces are joined as plain strings.
std::string FormatHtml(const RunInfo& info, const std::vector<Variant>& variants, const std::vector<Outcome>& outcomes) {
  std::string out = HtmlPageStart("unitsim matrix: " + info.card);
  out += "<h1>" + tools::Count(static_cast<std::int64_t>(variants.size()), "unit variant", "unit variants") +
         "</h1>\n<p>Each booted on an image of its own with " + HtmlEscape(info.card) + ".";
  if (info.timeScale) {
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", *info.timeScale);
    out += std::string(" Time scale ") + scale + ".";
  }
  out += " Images in " + HtmlEscape(info.out.string()) + ".</p>\n";
  out += "<table class=matrix><tr><th>#</th><th>variant</th><th>kind</th><th>logo</th><th>entries carried out</th>"
         "<th>message boxes</th><th>unit time</th><th>result</th></tr>\n";
  for (size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    const Outcome& o = outcomes[i];
    const std::optional<int> kind = Kind(o);
    std::string boxes;
    // Each text is escaped before it is joined, so that the line breaks put between them stay
    // markup.
    for (const Json& b : Boxes(o)) boxes += (boxes.empty() ? "" : "<br>") + HtmlEscape(Text(b, "text"));
    const std::string logo = o.boot.is_object() ? Text(o.boot, "logo_from_card") : "";
    // The link "#v3" leads to the section with id "v3" made in the second loop. Both take the id
    // from the variant's number, so the numbers have to be unique.
    out += "<tr><td class=num>" + std::to_string(v.number) + "</td><td><a href=\"#v" + std::to_string(v.number) + "\">" +
           HtmlEscape(v.name) + "</a></td><td class=num>" + (kind ? std::to_string(*kind) : "-") + "</td><td>" +
           HtmlEscape(logo.empty() ? ShortLogo(o) : logo) + "</td><td>" + HtmlEscape(Entries(o)) + "</td><td>" + boxes +
           "</td><td class=num>" + HtmlEscape(UnitTime(o)) + "</td><td class=" +
           (o.state == Outcome::State::kOk ? "ok" : "failed") + ">" + StateName(o.state) + "</td></tr>\n";
  }
  out += "</table>\n";
  for (size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    const Outcome& o = outcomes[i];
    const std::string id = "v" + std::to_string(v.number);
    out += "<section id=" + id + ">\n<h2>" + std::to_string(v.number) + ". " + HtmlEscape(v.name) + ": <span class=" +
           (o.state == Outcome::State::kOk ? "ok" : "failed") + ">" + HtmlEscape(Summary(o)) + "</span></h2>\n";
    out += "<p>Settings: " + HtmlEscape(Settings(v)) + ". " +
           (o.kept ? "The image is kept: " + HtmlEscape(o.image.string()) + "."
                   : std::string("The image was removed (--keep keeps it).")) +
           "</p>\n";
    // The variant's id goes in as a prefix, "v3-" for number 3, because all the reports share one
    // page and ids in it must not repeat.
    if (o.boot.is_object()) out += ReportSectionsHtml(o.boot, id + "-", 3);
    out += "</section>\n";
  }
  return out + HtmlPageEnd();
}

}  // namespace unitsim::matrix
