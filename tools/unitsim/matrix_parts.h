// matrix_parts.h - what the parts of `unitsim matrix` share:
//
//   matrix_variants.cpp  the variants: the variants file, the lists of
//                        --platform, --screen and --card-folder, combined
//   matrix.cpp           the command: each variant booted on an image of its
//                        own by unitsim's own processes, several at once
//   matrix_output.cpp    the table, its JSON and its page
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace unitsim::matrix {

using Json = nlohmann::ordered_json;

// One unit variant: the settings its image is made with.
struct Variant {
  int number = 0;                         // 1, 2, ... in the order of the table
  std::string name;                       // "navi-7 PA01 1024x600"
  std::vector<std::string> sets;          // "SECTION.KEY=VALUE", as `unitsim init --set` takes them
  std::optional<std::string> cardFolder;  // the card's folder name (default: init's)
  std::string source;                     // where it was defined ("models.txt:3"), for messages
};

// One platform text for each platform kind the launcher knows, as
// `--platform all` gives them: {kind, text}.
struct PlatformKindText {
  int kind;
  const char* text;
};
const std::vector<PlatformKindText>& AllPlatformKinds();

// A variants file: "[variant NAME]" sections of "SECTION.KEY = VALUE"
// lines (unit.ini's keys, checked as unit.ini checks them) and
// "card_folder = NAME". Appends the variants to `out`; returns every
// problem as "FILE:LINE: what" (none: the file is good).
std::vector<std::string> ReadVariantsFile(const std::filesystem::path& file, std::vector<Variant>& out);

// The lists of the command line, one value each for every variant.
struct Axes {
  std::vector<std::string> platforms;    // platform texts
  std::vector<std::string> screens;      // "WxH"
  std::vector<std::string> cardFolders;  // folder names
};

// Splits the command line's lists ("A4,MT" or "all"; "800x480,1024x600";
// "Storage Card,SDMMC") and checks every value. Returns the problems, each
// naming its option.
std::vector<std::string> ParseAxes(const std::optional<std::string>& platforms,
                                   const std::optional<std::string>& screens,
                                   const std::optional<std::string>& cardFolders, Axes& out);

// Every variant of `base` (the file's; none: one variant of the defaults)
// with every value of each list, numbered in that order. Returns the
// problems: a list that sets a key a variant of the file sets too.
std::vector<std::string> Combine(const std::vector<Variant>& base, const Axes& axes, std::vector<Variant>& out);

// A name for a folder: the variant's number and its name with anything but
// letters, digits, '.', '_' and '-' made '-' ("03-PA01-1024x600").
std::string FolderName(const Variant& v);

// What became of one variant.
struct Outcome {
  enum class State {
    kNotRun,       // not started: the run was stopped before it
    kOk,           // the unit did all the card asked
    kFails,        // the unit failed (unitsim boot's exit code 1)
    kError,        // a step could not be done (a broken image, a bad option)
    kInterrupted,  // stopped while it ran
  };
  State state = State::kNotRun;
  std::string error;                  // kError, kInterrupted: the step and what it said
  std::filesystem::path folder;       // OUT/<FolderName>: the image, the steps' output
  std::filesystem::path image;        // folder/unit
  bool kept = false;                  // the folder stays after the run
  Json plan;                          // unitsim plan --json before the boot (null: not run)
  Json boot;                          // unitsim boot --json (null: not run)
  std::optional<double> unitSeconds;  // from the launcher's start until it hid its dialog, on its clock
};

const char* StateName(Outcome::State state);  // "ok", "fails", "error", "not run", "interrupted"

// How the run was asked for, for the heading of the table and the page.
struct RunInfo {
  std::string card;                  // "--package QQ --logo logo.png" or "the card of image DIR"
  std::optional<double> timeScale;   // --time-scale
  std::filesystem::path out;         // the folder of the images
};

// The one table (text), its JSON, and the page: one row per variant, then
// each variant's outcome in full.
std::string FormatText(const RunInfo& info, const std::vector<Variant>& variants, const std::vector<Outcome>& outcomes);
std::string FormatJson(const RunInfo& info, const std::vector<Variant>& variants, const std::vector<Outcome>& outcomes);
std::string FormatHtml(const RunInfo& info, const std::vector<Variant>& variants, const std::vector<Outcome>& outcomes);

// The short outcome of a variant for its progress line and its row
// ("ok", "fails: message box \"UPDATE LOGO FAILED.\"").
std::string Summary(const Outcome& o);

}  // namespace unitsim::matrix
