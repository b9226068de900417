// unitsim/report_html.h - the parts of the report page (report_html.cpp) that
// other pages are made of: the page of `unitsim matrix --html` holds one
// report's sections per variant, under the same style.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace unitsim {

// Text as HTML shows it, never taken as markup.
std::string HtmlEscape(std::string_view text);

// The start of a page (its head, with the report's style, and <body>) and its end.
std::string HtmlPageStart(const std::string& title);
std::string HtmlPageEnd();

// The sections of one report, from its JSON (`unitsim report --json`, or
// `unitsim boot --json`, whose boot object becomes a section too) and the
// run/ logs of the image it names: the logo as an image, the dialogs, the
// message boxes, the file changes, every other key, the timeline. Headings
// are <h`level`>, their ids start with `idPrefix` (one page may hold many
// reports).
std::string ReportSectionsHtml(const nlohmann::ordered_json& report, const std::string& idPrefix, int level);

}  // namespace unitsim
