// matrix_variants.cpp - the unit variants of `unitsim matrix`: a variants
// file a maker keeps with the list of the models they ship, and the lists
// of --platform, --screen and --card-folder, combined into one list.
//
// The variants file:
//
//   # the models we ship
//   [variant navi-7]
//   platform.text = A4
//   screen.width = 800
//   screen.height = 480
//
//   [variant navi-10 MT]
//   platform.text = MT
//   screen.width = 1024
//   screen.height = 600
//   disks.dsk9_write = fail
//   card_folder = SDMMC
//
// SECTION.KEY lines set keys of unit.ini, as `unitsim init --set` does;
// card_folder names the card's folder in registry.reg, as `unitsim init
// --card-folder` does. Blank lines and lines that start with # or ; are
// passed over, and so is what follows a blank and # on a line; a byte-order
// mark and CRLF line ends are taken.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "commands.h"
#include "core/image.h"
#include "matrix_parts.h"
#include "platformlib/oslib.h"
#include "sim/profile.h"
#include "stored_logo.h"

namespace fs = std::filesystem;

namespace unitsim::matrix {

namespace {

// Only blanks and tabs go, so a '\r' at the end of a line stays: ReadVariantsFile takes that off
// itself before it calls this. The view is narrowed first and copied once, at the return.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Folds ASCII letters only and leaves the bytes of UTF-8 text as they are, so the result does not
// depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Whether a line of unit.ini can carry the value as it is (unitsim init
// refuses the rest): one line, and no blank followed by ';' (a comment there).
std::string ValueProblem(const std::string& v) {
  // Read as unsigned char: where char is signed, the bytes of UTF-8 text would be negative and
  // count as control characters.
  for (unsigned char c : v)
    if (c < 0x20 && c != '\t') return "the value holds a control character";
  // Starts at 1 because each ';' is judged by the character before it: "A;B" passes, "A ;B" is
  // refused.
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] == ';' && (v[i - 1] == ' ' || v[i - 1] == '\t'))
      return "\" ;\" would start a comment in unit.ini (for exact platform bytes use platform.text_hex)";
  return "";
}

// One unit.ini key checked as the unit's profile checks it: "" or what is
// wrong with it.
std::string SettingProblem(const std::string& section, const std::string& key, const std::string& value) {
  // This test has to come first. The value is pasted into a small profile text below, and a line
  // end in it would add a line of its own there.
  if (std::string wrong = ValueProblem(value); !wrong.empty()) return wrong;
  try {
    ce::sim::ParseProfile("[" + section + "]\n" + key + " = " + value + "\n", "-");
  } catch (const ce::host::ImageError& e) {
    // "-:<line>: <what>"
    std::string message = e.what();
    // The text is parsed under the name "-", so a message looks like "-:2: what". The first colon
    // has no blank after it, so the search finds the one at index 3, and the text from index 5 on
    // is kept. A message of another form is returned whole.
    const size_t colon = message.find(": ");
    return message.rfind("-:", 0) == 0 && colon != std::string::npos ? message.substr(colon + 2) : message;
  }
  return "";
}

// The keys that say the same thing: the platform's text and its bytes.
std::string KeyGroup(const std::string& key) {
  // ReadVariantsFile compares these groups instead of the keys, so platform.text followed by
  // platform.text_hex in one variant counts as set twice.
  return key == "platform.text_hex" ? "platform.text" : key;
}

// Empty pieces are kept, so that the caller can name them: "A4,,MT" gives "A4", "" and "MT", and
// an empty text gives one empty piece. The result therefore has at least one element.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    out.push_back(Trim(std::string_view(text).substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

}  // namespace

// The list is made and checked once, at the first call, and the reference stays good until the
// program ends.
const std::vector<PlatformKindText>& AllPlatformKinds() {
  // The kinds of the platform library (platformlib/oslib.h), each with a
  // text its classification gives that kind for.
  static const std::vector<PlatformKindText> kinds = [] {
    std::vector<PlatformKindText> k = {{PLATFORM_PA01, "PA01"},
                                       {PLATFORM_A4, "A4"},
                                       {PLATFORM_A5, "A5"},
                                       {PLATFORM_PRIMAII, "PA02"},
                                       {PLATFORM_MT, "MT"}};
    // Each text is run through the classification itself, so a change there that moves a text to
    // another kind ends in a logic_error at first use, not in a `--platform all` that leaves a
    // kind out.
    for (const PlatformKindText& t : k) {
      ce::sim::Profile p;
      p.platformText = t.text;
      if (ClassifyPlatform(p) != t.kind)
        throw std::logic_error(std::string("platform text ") + t.text + " does not give kind " + std::to_string(t.kind));
    }
    return k;
  }();
  return kinds;
}

// Reads on after a problem so that one run names them all. `out` is touched only at the end and
// only when there was none, so the caller gets all variants of the file or no new ones. Their
// numbers stay 0 until Combine gives them.
std::vector<std::string> ReadVariantsFile(const fs::path& file, std::vector<Variant>& out) {
  std::vector<std::string> problems;
  std::ifstream in(file, std::ios::binary);
  if (!in) return {file.string() + ": cannot read"};
  std::stringstream whole;
  whole << in.rdbuf();
  if (in.bad()) return {file.string() + ": cannot read"};
  std::string text = whole.str();
  // With the mark left in, a heading on the first line would not begin with '[' and would be taken
  // for a setting.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  struct Open {
    Variant variant;
    std::vector<std::pair<std::string, int>> keys;  // key group, line
  };
  // Holds a place for refused headings too, so that back() is the section the current line stands
  // in. A malformed heading gets no entry in `names`.
  std::vector<Open> variants;
  std::vector<std::pair<std::string, int>> names;  // name, line
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  const std::string name = file.string();
  auto problem = [&](int at, const std::string& what) { problems.push_back(name + ":" + std::to_string(at) + ": " + what); };
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t.front() == '#' || t.front() == ';') continue;
    if (t.front() == '[') {
      const std::string inside = t.back() == ']' ? Trim(std::string_view(t).substr(1, t.size() - 2)) : "";
      // The order of the tests matters: substr(8) throws on a text shorter than 8. "[variant ]" is
      // trimmed to the 7 letters "variant", which differ from "variant " and end the test before
      // that call. Only the word is folded, the name keeps its letter case.
      if (t.back() != ']' || Lower(inside.substr(0, 8)) != "variant " || Trim(inside.substr(8)).empty()) {
        problem(number, "expected [variant NAME], the start of a variant");
        // Its lines belong to no variant: not named once more each.
        variants.push_back({});
        // The empty source is the mark that later lines test to pass over this section; a heading
        // that was taken has "FILE:LINE" here.
        variants.back().variant.source = "";
        continue;
      }
      const std::string vname = Trim(inside.substr(8));
      for (unsigned char c : vname)
        if (c < 0x20) {
          // The variant is opened all the same, so the settings under it are still checked and
          // reported.
          problem(number, "the variant's name holds a control character");
          break;
        }
      for (const auto& [earlier, at] : names)
        if (earlier == vname) problem(number, "variant \"" + vname + "\" is named at line " + std::to_string(at) + " already");
      names.emplace_back(vname, number);
      variants.push_back({});
      variants.back().variant.name = vname;
      variants.back().variant.source = name + ":" + std::to_string(number);
      continue;
    }
    if (variants.empty()) {
      problem(number, "a setting before the first [variant NAME]");
      continue;
    }
    Open& v = variants.back();
    if (v.variant.source.empty()) continue;  // under a heading that was refused
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      problem(number, "expected SECTION.KEY = VALUE (a key of unit.ini) or card_folder = NAME");
      continue;
    }
    // Folded before anything compares it: the test for keys set twice and the prefixes Combine
    // looks for ("screen.width=") both count on lower case.
    const std::string key = Lower(Trim(std::string_view(t).substr(0, eq)));
    // Only the first '=' divides the line, so a value may hold more of them.
    std::string value = Trim(std::string_view(t).substr(eq + 1));
    // A blank and '#' start a comment at the end of the line.
    for (size_t i = 1; i < value.size(); ++i)
      if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
        value = Trim(std::string_view(value).substr(0, i));
        break;
      }
    bool twice = false;
    for (const auto& [earlier, at] : v.keys)
      if (earlier == KeyGroup(key)) {
        problem(number, key + (earlier == key ? "" : " (or " + earlier + ")") + " is set at line " +
                            std::to_string(at) + " already");
        twice = true;
      }
    if (twice) continue;
    // Noted before the value is checked, so a second setting is reported as a repeat even when the
    // first one was refused.
    v.keys.emplace_back(KeyGroup(key), number);
    if (key == "card_folder") {
      if (!GoodFolderName(value))
        problem(number, "card_folder \"" + value + "\": not a folder name (one name, none of < > : \" / \\ | ? *)");
      v.variant.cardFolder = value;
      continue;
    }
    const size_t dot = key.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == key.size()) {
      problem(number, "\"" + key + "\": expected SECTION.KEY (a key of unit.ini, e.g. screen.width) or card_folder");
      continue;
    }
    // Divided at the first dot: screen.width gives section "screen" and key "width". A key such as
    // ".width" or "screen." was refused above.
    const std::string section = key.substr(0, dot), k = key.substr(dot + 1);
    if (std::string wrong = SettingProblem(section, k, value); !wrong.empty()) {
      problem(number, key + " = " + value + ": " + wrong);
      continue;
    }
    // Stored without blanks around '=', the form Combine's prefix search needs.
    v.variant.sets.push_back(key + "=" + value);
  }
  if (in.bad()) return {file.string() + ": cannot read"};
  if (names.empty() && problems.empty()) problem(number ? number : 1, "no [variant NAME] in the file");
  if (!problems.empty()) return problems;
  for (Open& v : variants) out.push_back(std::move(v.variant));
  return problems;
}

// An option that was not given leaves its list empty, which Combine takes as "sets nothing".
// Checking goes on after a bad value, so `out` may hold the good values of a list that also has
// problems: look at the returned problems before using it.
std::vector<std::string> ParseAxes(const std::optional<std::string>& platforms,
                                   const std::optional<std::string>& screens,
                                   const std::optional<std::string>& cardFolders, Axes& out) {
  std::vector<std::string> problems;
  // Reports the repeat as well as finding it, so a caller has only to leave the value out.
  auto twice = [&](const char* option, const std::vector<std::string>& list, const std::string& v, bool folded) {
    for (const std::string& earlier : list)
      if (folded ? Lower(earlier) == Lower(v) : earlier == v) {
        problems.push_back(std::string(option) + ": \"" + v + "\" is in the list twice");
        return true;
      }
    return false;
  };
  if (platforms) {
    // "all" counts only as the whole value; within a list it is a platform text like the others.
    if (Lower(Trim(*platforms)) == "all") {
      for (const PlatformKindText& k : AllPlatformKinds()) out.platforms.push_back(k.text);
    } else {
      for (const std::string& text : SplitList(*platforms)) {
        std::string wrong;
        if (text.empty())
          wrong = "an empty text in the list (texts are separated by commas; \"all\" gives one of each kind)";
        else if (text.size() > ce::sim::kPlatformTextMax)
          wrong = "at most " + std::to_string(ce::sim::kPlatformTextMax) + " bytes (CBN1: sends the first 32)";
        else
          wrong = SettingProblem("platform", "text", text);
        // An empty text must not get into the list, because Combine reads "" as no platform given.
        if (!wrong.empty()) {
          problems.push_back("--platform \"" + text + "\": " + wrong);
          continue;
        }
        if (!twice("--platform", out.platforms, text, true)) out.platforms.push_back(text);
      }
    }
  }
  if (screens) {
    for (const std::string& screen : SplitList(*screens)) {
      int w = 0, h = 0;
      if (!ParseScreen(screen, w, h)) {
        problems.push_back("--screen \"" + screen + "\": expected WIDTHxHEIGHT, e.g. 800x480,1024x600, each side from 1 to " +
                           std::to_string(ce::sim::kScreenSideMax));
        continue;
      }
      // Written anew from the two numbers, so repeats are found by size and not by spelling, and
      // Combine can divide the text at its 'x'.
      const std::string canonical = std::to_string(w) + "x" + std::to_string(h);
      if (!twice("--screen", out.screens, canonical, false)) out.screens.push_back(canonical);
    }
  }
  if (cardFolders) {
    for (const std::string& folder : SplitList(*cardFolders)) {
      if (!GoodFolderName(folder)) {
        problems.push_back("--card-folder \"" + folder + "\": not a folder name (one name, none of < > : \" / \\ | ? *)");
        continue;
      }
      // The unit finds folders without regard to letter case.
      if (!twice("--card-folder", out.cardFolders, folder, true)) out.cardFolders.push_back(folder);
    }
  }
  return problems;
}

std::vector<std::string> Combine(const std::vector<Variant>& base, const Axes& axes, std::vector<Variant>& out) {
  std::vector<std::string> problems;
  std::vector<Variant> bases = base;
  // One nameless variant without settings lets the lists work without a file; with no lists
  // either, it becomes the single variant "default".
  if (bases.empty()) bases.push_back({0, "", {}, std::nullopt, "the command line"});
  for (const Variant& b : bases) {
    // The '=' belongs in the prefix: "platform.text=" does not match "platform.text_hex=...",
    // which is why the platform test asks for both.
    auto sets = [&](const std::string& prefix) {
      return std::any_of(b.sets.begin(), b.sets.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    };
    if (!axes.platforms.empty() && (sets("platform.text=") || sets("platform.text_hex=")))
      problems.push_back(b.source + ": variant \"" + b.name +
                         "\" sets its platform text, and --platform sets it for every variant (leave out one)");
    if (!axes.screens.empty() && (sets("screen.width=") || sets("screen.height=")))
      problems.push_back(b.source + ": variant \"" + b.name +
                         "\" sets its screen, and --screen sets it for every variant (leave out one)");
    if (!axes.cardFolders.empty() && b.cardFolder)
      problems.push_back(b.source + ": variant \"" + b.name +
                         "\" sets its card_folder, and --card-folder sets it for every variant (leave out one)");
  }
  if (!problems.empty()) return problems;

  // An empty list is one pass that sets nothing.
  const std::vector<std::string> none = {""};
  // An empty list would stop the nested loops from making any variant, so it is replaced by a list
  // of one empty text. Two variants with three platforms and no other list give 2 x 3 x 1 x 1 = 6.
  const auto& platforms = axes.platforms.empty() ? none : axes.platforms;
  const auto& screens = axes.screens.empty() ? none : axes.screens;
  const auto& folders = axes.cardFolders.empty() ? none : axes.cardFolders;
  // The innermost list changes fastest: platforms A4,MT with screens 800x480,1024x600 give A4
  // 800x480, A4 1024x600, MT 800x480, MT 1024x600.
  for (const Variant& b : bases)
    for (const std::string& platform : platforms)
      for (const std::string& screen : screens)
        for (const std::string& folder : folders) {
          Variant v = b;
          std::vector<std::string> words;
          if (!b.name.empty()) words.push_back(b.name);
          if (!platform.empty()) {
            v.sets.push_back("platform.text=" + platform);
            words.push_back(platform);
          }
          if (!screen.empty()) {
            const size_t x = screen.find('x');
            v.sets.push_back("screen.width=" + screen.substr(0, x));
            v.sets.push_back("screen.height=" + screen.substr(x + 1));
            words.push_back(screen);
          }
          if (!folder.empty()) {
            v.cardFolder = folder;
            words.push_back("card \"" + folder + "\"");
          }
          v.name.clear();
          for (const std::string& w : words) v.name += (v.name.empty() ? "" : " ") + w;
          if (v.name.empty()) v.name = "default";
          // Counted from what `out` holds already, so numbers start at 1 for an empty list and run
          // on otherwise.
          v.number = static_cast<int>(out.size()) + 1;
          out.push_back(std::move(v));
        }
  return problems;
}

// The number in front keeps two folders apart when their names come out the same or are cut to the
// same text. It also gives the trimming loop a digit to stop at: a name without one usable
// character leaves just "03".
std::string FolderName(const Variant& v) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d-", v.number);
  std::string out = number;
  // Starts true because the number ends in '-'. A run of other characters makes one dash: navi-7
  // card "SDMMC" as variant 1 gives "01-navi-7-card-SDMMC-", and the last dash is trimmed.
  bool dash = true;
  for (unsigned char c : v.name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (keep) {
      out += static_cast<char>(c);
      dash = false;
    } else if (!dash) {
      out += '-';
      dash = true;
    }
  }
  while (out.back() == '-' || out.back() == '.') out.pop_back();
  return out.substr(0, 64);
}

}  // namespace unitsim::matrix
