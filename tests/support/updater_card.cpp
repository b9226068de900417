// updater_card.cpp - the updater on a card, packages from the package tool,
// the shell in the background.
#include "updater_card.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ce/window.h"

namespace qztest {

using namespace std::chrono_literals;

namespace {

// Sets up a unit and its card for end-to-end runs of the updater, then reads back what the
// programs logged. Package bytes come from a real qzpkg run in a scratch folder, and UnitEnv and
// UpdaterEnv point a started program at the same image the files were laid out on. The log readers
// build on each other: LogLines splits the text, EventsOf filters it by program, and
// MessageBoxTexts and WaitForEvent work on those events. Setup steps report trouble by exception
// rather than by a return value.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as "", with no error; WaitForEvent relies on this while the
// log does not exist yet.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A folder of its own for one package build, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string tmpl = (fs::temp_directory_path() / "qzpkg-tree-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the buffer must be writable and holds the real folder
    // name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchFolder() {
    // The error_code form does not throw on a failed removal; the destructor also runs while an
    // exception from BuildPackage unwinds.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

void MakeUnitFolders(const TempUnit& unit) {
  for (const char* folder : {"FlashDisk/FBoot", "DATA/F_INI", "DATA/BAK"})
    fs::create_directories(unit.Host(folder));
}

fs::path LayOutCard(const TempUnit& unit, const CardContent& card) {
  const fs::path top = unit.fs() / card.folder;
  const fs::path install = top / "QZGPSINSTALL";
  // copy_file makes no folders, so this has to come before the updater is copied.
  fs::create_directories(install);
  const fs::path updater = install / "Instar_noauto.exe";
  fs::copy_file(Program("Instar"), updater, fs::copy_options::overwrite_existing);
  // An optional that holds "" still makes an empty file; only an unset one leaves the file out.
  // Files from an earlier layout are not removed.
  if (card.package) WriteFile(install / "QQ", *card.package);
  if (card.marker) WriteFile(install / "AutoUpdateAp.ini", "");
  if (card.installOs) WriteFile(top / "Install-OS.ini", *card.installOs);
  if (card.settings) WriteFile(top / "SystemSettings_Bak.ini", *card.settings);
  if (card.checksum) WriteFile(install / "checksum.txt", *card.checksum);
  return updater;
}

std::string BuildPackage(const PackageContent& content) {
  ScratchFolder scratch;
  const fs::path tree = scratch.path() / "tree";
  // Made even when there are no files, so a package of deletions alone still has a tree to build
  // from.
  fs::create_directories(tree);
  // The paths must be relative: joining an absolute path with / would drop the tree and write to
  // that path itself.
  for (const auto& [path, bytes] : content.files) WriteFile(tree / path, bytes);
  const fs::path out = scratch.path() / "QQ";

  std::vector<std::string> args{"build", tree.string(), "-o", out.string()};
  for (const std::string& p : content.deleteFiles) args.insert(args.end(), {"--delete", p});
  for (const std::string& p : content.deleteFolders) args.insert(args.end(), {"--delete-dir", p});
  for (const std::string& p : content.makeFolders) args.insert(args.end(), {"--mkdir", p});
  // A TOTAL other than the entries is refused unless forced: these packages
  // test the progress bar with it.
  if (content.total) args.insert(args.end(), {"--total", std::to_string(*content.total), "--force"});

  RunResult r = RunProgram(Program("qzpkg"), {}, 60s, args);
  if (r.exitCode != 0) throw std::runtime_error("qzpkg build failed: " + r.err);
  // The bytes are in memory before the scratch folder's destructor deletes the package.
  return ReadFile(out);
}

std::map<std::string, std::string> UnitEnv(const TempUnit& unit) {
  // 1 unit second = 20 ms: the updater's two pauses and the launcher's
  // first tick stay in the same order, only short.
  return {{"UNIT_ROOT", unit.root().string()}, {"UNIT_TIME_SCALE", "0.02"}, {"UNIT_SCREEN", "off"}};
}

std::map<std::string, std::string> UpdaterEnv(const TempUnit& unit, const std::string& unitPath) {
  auto env = UnitEnv(unit);
  env["UNIT_MODULE"] = unitPath;
  return env;
}

ShellInBackground::ShellInBackground(const TempUnit& unit) : process_(Program("unitshell"), UnitEnv(unit)) {
  // Found the way the updater finds it: through the layer, from another
  // process of the unit (this one).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Ends without an exception when the program has exited. On the deadline the throw destroys
  // process_, which is already constructed, so the shell does not outlive the failed constructor.
  while (process_.Running()) {
    if (ce::FindWindowW(nullptr, u"Launcher application") != nullptr) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("unitshell made no window");
    std::this_thread::sleep_for(5ms);
  }
}

bool IsReadOnly(const fs::path& hostPath) {
  constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // Mode 0444 leaves no bits under the 0222 mask and gives true; 0644 leaves 0200 and gives false.
  // A missing file has unknown permissions, all bits set, and so gives false.
  return (fs::status(hostPath).permissions() & kWrite) == fs::perms::none;
}

namespace {

// Reads one text quoted as ui.log quotes it, from `at` (on the opening
// quote); leaves `at` behind the closing quote.
std::string Unquote(const std::string& s, size_t& at) {
  std::string out;
  if (at >= s.size() || s[at] != '"') return out;
  for (++at; at < s.size() && s[at] != '"'; ++at) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (s[at] != '\\' || at + 1 >= s.size()) {
      out += s[at];
      continue;
    }
    switch (s[++at]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x':
        // For \x41 this reads "41" as hexadecimal and adds 'A'; `at` then rests on the second
        // digit, and the loop's own step moves past it.
        out += static_cast<char>(std::stoi(s.substr(at + 1, 2), nullptr, 16));
        at += 2;
        break;
      default: out += s[at];
    }
  }
  // Without a closing quote this leaves `at` beyond the end, where a further call returns "".
  ++at;
  return out;
}

}  // namespace

std::vector<LogLine> LogLines(const std::string& log) {
  std::vector<LogLine> lines;
  for (const std::string& text : Lines(log)) {
    LogLine line;
    // Each search starts from the last result, and a start of npos finds npos again, so one check
    // after all four is enough. In "  120 Instar[7] x" the positions are 2, 5, 12 and 14, giving
    // 120, "Instar", 7 and "x".
    size_t at = text.find_first_not_of(' ');
    size_t space = text.find(' ', at);
    size_t open = text.find('[', space);
    size_t close = text.find("] ", open);
    // A line without this shape is skipped, such as one cut short because the log is read while a
    // program still writes it.
    if (at == std::string::npos || space == std::string::npos || open == std::string::npos ||
        close == std::string::npos)
      continue;
    line.ms = std::stoll(text.substr(at, space - at));
    line.program = text.substr(space + 1, open - space - 1);
    line.pid = std::stoi(text.substr(open + 1, close - open - 1));
    line.event = text.substr(close + 2);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> EventsOf(const std::string& log, const std::string& program) {
  std::vector<std::string> events;
  for (const LogLine& line : LogLines(log))
    if (line.program == program) events.push_back(line.event);
  return events;
}

std::vector<std::string> MessageBoxTexts(const std::string& uiLog, const std::string& program) {
  std::vector<std::string> texts;
  for (const std::string& event : EventsOf(uiLog, program)) {
    // Both ends are tested: the same prefix with another ending is not counted as a shown box.
    if (event.rfind("messagebox \"", 0) != 0 || !event.ends_with(" shown")) continue;
    size_t at = std::string("messagebox ").size();
    Unquote(event, at);  // the caption
    // Steps over the space between the two texts; Unquote returns "" unless `at` is on an opening
    // quote.
    ++at;
    texts.push_back(Unquote(event, at));
  }
  return texts;
}

bool WaitForEvent(const fs::path& path, const std::string& program, const std::string& event,
                  std::chrono::milliseconds limit) {
  return WaitForEvent(path, program, [&](const std::string& e) { return e == event; }, limit);
}

bool WaitForEvent(const fs::path& path, const std::string& program,
                  const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
  // Every pass reads the whole log again, so an event written before the call also counts. The
  // deadline is tested after the read, so even a limit of zero gets one look.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const std::string& e : EventsOf(ReadFile(path), program))
      if (match(e)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace qztest
