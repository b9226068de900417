// unitsim report --html: one page, with nothing outside it, that a real
// browser loads without an error and whose tables hold the report's
// figures. The browser is Debian's Chromium, headless (make test installs
// it; without it the browser half is skipped and setup_packages fails).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "bmp_fixture.h"
#include "package_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

// The page as the browser has it once loaded, and what the browser said.
struct Loaded {
  RunResult run;
  std::string dom;
};

Loaded LoadInChromium(const fs::path& page, const fs::path& scratch) {
  Loaded l;
  l.run = RunProgram("/usr/bin/chromium", {}, 120s,
                     {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + scratch.string(),
                      "--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + page.string()});
  l.dom = l.run.out;
  return l;
}

TEST(UnitsimReportHtml, OnePageThatABrowserLoadsWithTheReportsFigures) {
  SimUnit unit;
  ManifestWriter m("3");
  m.Group().Install("d:\\ROOT\\FlashDisk\\APP\\navi.ini", "[nav]\r\nv=2\r\n")
      .Install("d:\\ROOT\\DATA\\Maps\\city&amp;b.dat", std::string(5000, 'm'))
      .Install("d:\\ROOT\\FlashDisk\\APP\\bad.dll", "x", std::string("1234"));  // a checksum message box
  unit.Card({"--package", unit.Put("QQ", m.Package()).string(), "--logo",
             unit.Put("logo.bmp", Bmp24(800, 480, {200, 40, 10})).string()});
  int code = -1;
  unit.Boot(code);

  const fs::path page = unit.image() / "report.html";
  RunResult r = SimUnit::Unitsim({"report", unit.image().string(), "--json", "--html", page.string()});
  ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
  const Json report = Json::parse(r.out);
  const std::string html = SimUnit::Get(page);

  // Self-contained: every src and href is the page's own data or anchor.
  const std::regex outside(R"((src|href)\s*=\s*"(?!data:|#)[^"]*")", std::regex::icase);
  EXPECT_FALSE(std::regex_search(html, outside));
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);  // the logo, as PNG
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // A text from the unit is shown, never taken as markup.
  EXPECT_NE(html.find("city&amp;b.dat"), std::string::npos);
  // No temporary file is left beside the page.
  for (const auto& e : fs::directory_iterator(unit.image()))
    EXPECT_EQ(e.path().filename().string().find(".report.html."), std::string::npos) << e.path();

  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed (make test installs it)";
  const Loaded loaded = LoadInChromium(page, unit.image() / "chromium");
  ASSERT_EQ(loaded.run.exitCode, 0) << loaded.run.err;
  for (const char* bad : {"Uncaught", "CONSOLE", "Failed to load resource", "net::ERR_"})
    EXPECT_EQ(loaded.run.err.find(bad), std::string::npos) << bad << "\n" << loaded.run.err;
  // The tables hold the report's figures: every added file with its size,
  // every message box's text, the dialogs' captions.
  ASSERT_FALSE(report["fs"]["added"].empty());
  for (const Json& f : report["fs"]["added"]) {
    std::string path = f["path"];
    path = std::regex_replace(path, std::regex("&"), "&amp;");
    const std::string row = "<td>" + path + "</td><td>" + std::to_string(f["size"].get<std::uint64_t>()) + "</td>";
    EXPECT_NE(loaded.dom.find(row), std::string::npos) << row;
  }
  ASSERT_EQ(BoxTexts(report).size(), 2u);
  for (const std::string& text : BoxTexts(report)) EXPECT_NE(loaded.dom.find(text), std::string::npos) << text;
  EXPECT_NE(loaded.dom.find("<div class=\"caption\">Instar V1.7_2013-08-08 OnlyRead</div>"), std::string::npos);
  EXPECT_NE(loaded.dom.find("<div class=\"caption\">QZ_LAUNCHER</div>"), std::string::npos);
  EXPECT_NE(loaded.dom.find("<h2 id=\"timeline\">Timeline</h2>"), std::string::npos);
}

// unitsim matrix --html: one page, a row per variant with its outcome and
// a section per variant with its report, loaded in the same browser.
TEST(UnitsimReportHtml, MatrixPageHoldsARowAndAReportPerVariant) {
  SimUnit unit;  // for its folder and the card's files
  ManifestWriter m("1");
  m.Group().Install("d:\\ROOT\\FlashDisk\\APP\\navi.ini", "[nav]\r\nv=2\r\n");
  const fs::path page = unit.image().parent_path() / "matrix.html";
  RunResult r = SimUnit::Unitsim({"matrix", "--package", unit.Put("QQ", m.Package()).string(), "--logo",
                                  unit.Put("logo.bmp", Bmp24(800, 480, {200, 40, 10})).string(), "--platform", "PA01",
                                  "--screen", "800x480,1024x600", "--time-scale", "0.05", "--json", "--html",
                                  page.string(), "--out", (unit.image().parent_path() / "out").string()},
                                 120s);
  ASSERT_EQ(r.exitCode, 1) << r.err;  // the 800x480 logo on the 1024x600 screen of kind 0
  const Json matrix = Json::parse(r.out);
  ASSERT_EQ(matrix["variants"].size(), 2u);
  const std::string html = SimUnit::Get(page);
  const std::regex outside(R"((src|href)\s*=\s*"(?!data:|#)[^"]*")", std::regex::icase);
  EXPECT_FALSE(std::regex_search(html, outside));
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // The stored logo of the variant that stored it, though its image is gone.
  EXPECT_FALSE(matrix["variants"][0]["kept"].get<bool>());
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);

  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Chromium is not installed (make test installs it)";
  const Loaded loaded = LoadInChromium(page, unit.image().parent_path() / "chromium");
  ASSERT_EQ(loaded.run.exitCode, 0) << loaded.run.err;
  for (const char* bad : {"Uncaught", "CONSOLE", "Failed to load resource", "net::ERR_"})
    EXPECT_EQ(loaded.run.err.find(bad), std::string::npos) << bad << "\n" << loaded.run.err;
  for (const Json& v : matrix["variants"]) {
    const std::string n = std::to_string(v["number"].get<int>());
    SCOPED_TRACE(v["name"].get<std::string>());
    // Its row: the link to its section, its kind, the logo's outcome, the
    // entries, the message boxes, its result.
    const std::string row = "<td><a href=\"#v" + n + "\">" + v["name"].get<std::string>() + "</a></td><td class=\"num\">" +
                            std::to_string(v["kind"].get<int>()) + "</td><td>";
    EXPECT_NE(loaded.dom.find(row), std::string::npos) << row;
    const std::string logo = v["logo_from_card"];  // a text node: its quotes as they are
    EXPECT_NE(loaded.dom.find("<td>" + logo + "</td><td>1 of 1</td>"), std::string::npos) << logo;
    EXPECT_NE(loaded.dom.find(">" + v["result"].get<std::string>() + "</td></tr>"), std::string::npos);
    // Its section: its report's headings, under ids of its own.
    for (const char* part : {"logo", "dialogs", "boxes", "files", "timeline"})
      EXPECT_NE(loaded.dom.find("id=\"v" + n + "-" + part + "\""), std::string::npos) << part;
    for (const Json& b : v["message_boxes"])
      EXPECT_NE(loaded.dom.find(b["text"].get<std::string>()), std::string::npos) << b["text"];
  }
}

TEST(UnitsimReportHtml, APageThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
  SimUnit unit;
  unit.Card({"--package", unit.Put("QQ", ManifestWriter("0").Package()).string()});
  int code = -1;
  unit.Boot(code);
  const RunResult r = SimUnit::Unitsim({"report", unit.image().string(), "--html", "/nonexistent/r.html"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("/nonexistent/r.html: cannot write"), std::string::npos) << r.err;
}

}  // namespace
