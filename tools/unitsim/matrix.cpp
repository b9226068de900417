// matrix.cpp - unitsim matrix: the same card booted on every unit variant
// a maker ships, each on a fresh image of its own, several at once, and one
// table of what each variant did with it.
//
// Each variant is run by unitsim's own processes, one after the other, in
// OUT/<number>-<name>/:
//   unitsim init unit --set ... [--card-folder NAME]   a fresh image
//   unitsim card unit <the card options>               (or a copy of an image's card)
//   unitsim plan unit --json    > plan.json            the entries the package holds
//   unitsim boot unit --yes --json --quiet > boot.json the boot and its report
// with what they say on stderr in steps.log. Separate processes keep the
// variants apart (the platform layer holds one image per process) and let
// them run side by side. The folders of the variants that failed stay
// (--keep: all); the others are removed when the table is made.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ce/errors.h"
#include "ce/text.h"
#include "common/cli.h"
#include "commands.h"
#include "core/host_entry.h"
#include "core/image.h"
#include "core/registry_store.h"
#include "matrix_parts.h"
#include "common/output.h"

// posix_spawn takes the child's environment as an argument; RunSelf passes this one on, so every
// step sees the variables this process was started with.
extern char** environ;

namespace fs = std::filesystem;

namespace unitsim {

namespace {

using matrix::Json;
using matrix::Outcome;
using matrix::Variant;

constexpr const char* kCmd = "unitsim matrix: ";
// How often RunSelf looks at a running step. It bounds the delay before a finished step is noticed
// and the delay before a stop request is passed on to it.
constexpr auto kPoll = std::chrono::milliseconds(20);

volatile sig_atomic_t gStop = 0;  // SIGINT or SIGTERM: start no more, end what runs
// Only the flag is set here, because little else may be done inside a signal handler. Workers read
// it before they take a variant, and RunSelf reads it while it waits for a step.
void OnStop(int) { gStop = 1; }

// What the command line asked for. An empty optional means the option was not typed, which differs
// from typing a default: without --time-scale the boot gets no such option, while a typed 1 is
// passed on.
struct MatrixOptions {
  CardOptions card;                              // the card options, when given
  std::vector<std::string> cardArguments;        // ... as typed
  std::optional<fs::path> fromImage;             // or an image whose card is copied
  std::optional<std::string> platforms, screens, cardFolders;
  std::optional<fs::path> variantsFile;
  unsigned jobs = 0;                             // 0: one per core
  bool json = false;
  std::optional<fs::path> html;
  bool keep = false;
  std::optional<fs::path> out;
  std::optional<double> timeScale;
  std::optional<double> timeout;
};

// Returns the code it was given, so a failed check can print and leave in one return statement.
int Fail(int code, const std::string& what) {
  std::cerr << kCmd << what << "\n";
  return code;
}

// The link names the binary that is running, so the steps run this same program whatever PATH
// would find.
fs::path Self() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("unitsim") : self;
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A command line as it can be typed again.
std::string Shown(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    // An empty argument is quoted too, or it would vanish from the line: "--btname" followed by an
    // empty text is shown as --btname ''.
    const bool plain = !a.empty() && a.find_first_of(" \t'\"\\$`*?[]{}()<>|&;#~!") == std::string::npos;
    out += (out.empty() ? "" : " ") + (plain ? a : "'" + a + "'");
  }
  return out;
}

// The stream is closed on return, so the text is in the file before a step started afterwards
// appends its own output to it.
bool Append(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
  return static_cast<bool>(out);
}

// Runs this program with `args`: its stdout into `output` (truncated; ""
// into `log` too), its stderr appended to `log`. The exit code; -1 with
// `error` when it could not be started, 128+N when killed by signal N.
int RunSelf(const std::vector<std::string>& args, const fs::path& output, const fs::path& log, std::string& error) {
  std::vector<std::string> argv = {Self().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // LastWords finds the start of a step by this "$ " prefix. The line has to be written before the
  // child starts, or the child's own messages would stand above it and be dropped.
  if (!Append(log, "$ unitsim " + Shown(args) + (output.empty() ? "" : " > " + output.filename().string()) + "\n")) {
    error = log.string() + ": cannot write";
    return -1;
  }
  // These pointers lead into the strings of argv, so argv must stay as it is until posix_spawn has
  // returned. The null pointer ends the list.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With several variants side by side, no step may wait for the terminal or take input typed
  // there, so each reads an empty stdin.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output.empty()) {
    // The log is opened once for stdout and once for stderr. O_APPEND puts each write at the end
    // of the file; with two separate offsets they would overwrite each other and the "$ " line.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attr;
  ChildSignals(attr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the message below is made from rc and not from
  // errno. The actions and attributes are no longer needed once it returns, even while the child
  // runs.
  const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  // Stopped: the step is asked to end as on Ctrl-C (a boot powers its unit
  // off and reports), and waited for.
  bool asked = false;
  // A blocking wait could miss gStop while a long boot runs, so this polls. With WNOHANG waitpid
  // gives 0 as long as the child lives, and the loop sleeps and looks again.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A step killed by SIGKILL gives 137. As that is not negative, callers treat it as a bad exit
    // code and not as a step that could not be started.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) {
      error = std::string("cannot wait for unitsim: ") + std::strerror(errno);
      return -1;
    }
    if (gStop && !asked) {
      // The signal is sent once, and the loop then goes on until the child has ended. Its output
      // files are therefore complete when the caller reads them, and no child is left unwaited
      // for.
      kill(pid, SIGINT);
      asked = true;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// A file that is missing or cannot be read gives "". The callers rely on this: an empty text
// parses as discarded JSON, and an empty log holds no lines.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the last step said that tells what went wrong: its lines that are
// unitsim's messages ("unitsim card: --package x: no such file"), else its
// last line.
std::string LastWords(const fs::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(ReadText(log));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("$ ", 0) == 0) lines.clear();  // a step's start
    else if (!line.empty()) lines.push_back(line);
  }
  // A step that said "unitsim card: a", "more" and "unitsim card: b" gives "unitsim card: a;
  // unitsim card: b". If neither line had the prefix, the last one would be taken alone.
  std::string out;
  for (const std::string& line : lines)
    if (line.rfind("unitsim ", 0) == 0) out += (out.empty() ? "" : "; ") + line;
  return !out.empty() ? out : lines.empty() ? "nothing said (see " + log.string() + ")" : lines.back();
}

// When the launcher hid its dialog, on its own clock (run/ui.log:
// "<ms> QZ_LAUNCHER[<pid>] dialog <id> hidden"): the boot's length on the
// unit's clock.
std::optional<double> LauncherSeconds(const fs::path& image) {
  std::istringstream in(ReadText(image / "run" / "ui.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string ms, who, what, id, state, more;
    // Exactly five words are wanted, so a line with fewer or more is passed over. "12345
    // QZ_LAUNCHER[7] dialog 101 hidden" gives 12.345 seconds.
    if (!(words >> ms >> who >> what >> id >> state) || (words >> more)) continue;
    if (who.rfind("QZ_LAUNCHER[", 0) != 0 || what != "dialog" || state != "hidden") continue;
    char* end = nullptr;
    const double v = std::strtod(ms.c_str(), &end);
    // The whole first word has to be a number: "12x" is skipped and the search goes on. The first
    // line that fits decides, and later ones are not looked at.
    if (end && *end == '\0') return v / 1000;
  }
  return std::nullopt;
}

// Copies the card folder of `from` (its fs/<card>) to the image's card
// folder `to`, as it is: files, folders, attributes.
std::string CopyCard(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The target is cleared first because fs::copy, without an overwrite option, reports an error
  // for a file that already exists, and because files left from init would otherwise mix with the
  // copied card.
  fs::remove_all(to, ec);
  if (ec) return to.string() + ": cannot remove: " + ec.message();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
  return "";
}

// What all variants share. The worker threads read it at the same time, so nothing may change it
// once they run. It refers to the options and does not copy them, so they have to outlive it.
struct Run {
  const MatrixOptions& o;
  fs::path out;                    // OUT
  // Being empty is what tells that the card comes from typed options; RunVariant and the trial in
  // Matrix both choose their way by it.
  fs::path fromCard;               // --from-image: the card folder to copy
  std::vector<std::string> card;   // the arguments of `unitsim card` after the image
};

// One variant, start to end; fills `r`.
void RunVariant(const Run& run, const Variant& v, Outcome& r) {
  // The folder is set before anything can fail, because Matrix takes an empty one to mean that the
  // variant was never started and has nothing to keep or remove.
  r.folder = run.out / matrix::FolderName(v);
  r.image = r.folder / "unit";
  const fs::path log = r.folder / "steps.log";
  std::error_code ec;
  fs::create_directories(r.folder, ec);
  if (ec) {
    r.state = Outcome::State::kError;
    r.error = r.folder.string() + ": cannot create: " + ec.message();
    return;
  }
  // Runs one step and, unless it went well, fills in the state and the error, so that the caller
  // only has to return. `good` lists the exit codes after which the variant goes on.
  auto step = [&](const char* what, const std::vector<std::string>& args, const fs::path& output,
                  std::initializer_list<int> good) {
    std::string error;
    const int code = RunSelf(args, output, log, error);
    if (code < 0) {
      r.state = Outcome::State::kError;
      r.error = error;
      return false;
    }
    // Asked before the exit code is judged: a step told to stop may end with any code, even a good
    // one, and the variant must then count as interrupted and not as ok or failed.
    if (gStop) {
      r.state = Outcome::State::kInterrupted;
      r.error = std::string("stopped during ") + what;
      return false;
    }
    if (std::find(good.begin(), good.end(), code) == good.end()) {
      r.state = Outcome::State::kError;
      r.error = std::string(what) + " ended with exit code " + std::to_string(code) + ": " + LastWords(log);
      return false;
    }
    return true;
  };

  std::vector<std::string> init = {"init", r.image.string()};
  // Each setting gets a --set of its own, so two settings add four arguments.
  for (const std::string& s : v.sets) init.insert(init.end(), {"--set", s});
  if (v.cardFolder) init.insert(init.end(), {"--card-folder", *v.cardFolder});
  if (!step("unitsim init", init, "", {0})) return;

  if (!run.fromCard.empty()) {
    // The copy goes under this variant's folder name, whatever the folder was called in the source
    // image. The default name is the one that Settings and VariantJson report for a variant
    // without a name of its own.
    const std::string folder = v.cardFolder.value_or("Storage Card");
    const std::string wrong = CopyCard(run.fromCard, r.image / "fs" / folder);
    // No process runs here, so the log gets its line by hand, on success and on failure. Without
    // the "$ " prefix it does not count as the start of a step.
    Append(log, "copied " + run.fromCard.string() + " to fs/" + folder + (wrong.empty() ? "" : ": " + wrong) + "\n");
    if (!wrong.empty()) {
      r.state = Outcome::State::kError;
      r.error = wrong;
      return;
    }
  } else {
    std::vector<std::string> card = {"card", r.image.string()};
    card.insert(card.end(), run.card.begin(), run.card.end());
    if (!step("unitsim card", card, "", {0})) return;
  }

  const fs::path planFile = r.folder / "plan.json";
  // Exit code 1 is accepted here and for the boot, because the JSON is still there to be read, and
  // its content decides the outcome.
  if (!step("unitsim plan", {"plan", r.image.string(), "--json"}, planFile, {0, 1})) return;
  // The last argument turns exceptions off: bad JSON gives a discarded value. A parse error thrown
  // and not caught in a worker thread would end the whole program.
  r.plan = Json::parse(ReadText(planFile), nullptr, false);
  if (r.plan.is_discarded()) {
    r.state = Outcome::State::kError;
    r.error = "unitsim plan printed no JSON: " + LastWords(log);
    return;
  }

  std::vector<std::string> boot = {"boot", r.image.string(), "--yes", "--json", "--quiet"};
  if (run.o.timeScale) boot.insert(boot.end(), {"--time-scale", Number(*run.o.timeScale)});
  if (run.o.timeout) boot.insert(boot.end(), {"--timeout", Number(*run.o.timeout)});
  const fs::path bootFile = r.folder / "boot.json";
  if (!step("unitsim boot", boot, bootFile, {0, 1})) return;
  r.boot = Json::parse(ReadText(bootFile), nullptr, false);
  // The result rests on unit_failures, so a report without that list is treated as no report at
  // all.
  if (r.boot.is_discarded() || !r.boot.contains("unit_failures") || !r.boot["unit_failures"].is_array()) {
    r.state = Outcome::State::kError;
    r.error = "unitsim boot printed no report: " + LastWords(log);
    // With null here is_object() is false, and the output functions show this variant as one that
    // was not booted.
    r.boot = nullptr;
    return;
  }
  // When the launcher's line is not found this stays empty and the table shows "-"; the result
  // below does not depend on it.
  r.unitSeconds = LauncherSeconds(r.image);
  r.state = r.boot["unit_failures"].empty() ? Outcome::State::kOk : Outcome::State::kFails;
}

// Checks the input, picks the folder, tries the card, runs the variants, writes the page, removes
// what is not kept and prints the table. Bad options or a bad source image are told before any
// folder is made.
int Matrix(const MatrixOptions& o) {
  // ---- what to run, every input checked first ----
  std::vector<std::string> problems;
  std::vector<Variant> base;
  if (o.variantsFile) {
    // Problems in the file end the run before the axes are looked at, as the axes are combined
    // with the variants it gives.
    problems = matrix::ReadVariantsFile(*o.variantsFile, base);
    if (!problems.empty()) {
      for (const std::string& p : problems) std::cerr << kCmd << p << "\n";
      return tools::kUsage;
    }
  }
  matrix::Axes axes;
  problems = matrix::ParseAxes(o.platforms, o.screens, o.cardFolders, axes);
  std::vector<Variant> variants;
  // Combine runs only on axes that were parsed without a problem.
  if (problems.empty()) problems = matrix::Combine(base, axes, variants);
  if (!problems.empty()) {
    for (const std::string& p : problems) std::cerr << kCmd << p << "\n";
    return tools::kUsage;
  }
  if (!o.fromImage && o.cardArguments.empty())
    return Fail(tools::kUsage,
                "no card to try: give the options of unitsim card (--package QQ, --logo FILE, --btname TEXT, ...) "
                "or --from-image DIR");
  // Written as a negated condition so that NaN is refused too, since each comparison with NaN is
  // false. 0 and 1000.5 are refused; 1000 passes.
  if (o.timeScale && !(*o.timeScale > 0 && *o.timeScale <= 1000 && std::isfinite(*o.timeScale)))
    return Fail(tools::kUsage, "--time-scale must be a number above 0 (at most 1000)");
  if (o.timeout && !(*o.timeout > 0)) return Fail(tools::kUsage, "--timeout must be above 0 seconds");

  Run run{o, {}, {}, o.cardArguments};
  matrix::RunInfo info;
  info.timeScale = o.timeScale;
  std::error_code ec;
  if (o.fromImage) {
    if (!fs::is_directory(*o.fromImage / "fs", ec))
      return Fail(tools::kBrokenImage, "--from-image " + o.fromImage->string() + ": not a unit image (no fs/ folder)");
    std::string folder;
    try {
      // This process opens only the source image. The variants' images are opened by the child
      // processes, so the one image held here does not get in their way.
      ce::host::SetUnitRoot(fs::absolute(*o.fromImage));
      ce::host::CheckRegistryFile();
      folder = CardFolderName();
      ce::host::HostEntry card;
      if (ce::host::LookUpUnitPath(ce::FromUtf8("\\" + folder).c_str(), card) != ce::ERROR_SUCCESS || !card.folder)
        return Fail(tools::kUsage, "--from-image " + o.fromImage->string() + ": no card in the slot (no fs/" + folder +
                                       " folder); lay one out with unitsim card");
      run.fromCard = card.host;
    } catch (const ce::host::ImageError& e) {
      return Fail(tools::kBrokenImage, std::string("--from-image: ") + e.what());
    }
    info.card = "the card of " + o.fromImage->string() + " (" + run.fromCard.string() + ")";
  } else {
    info.card = "the card " + Shown(o.cardArguments);
  }

  // ---- where the images go ----
  bool madeOut = false;
  if (o.out) {
    // A folder that exists is taken only when empty, so that no <number>-<name> folder can meet
    // one left from an earlier run.
    if (fs::exists(*o.out, ec) && (!fs::is_directory(*o.out, ec) || !fs::is_empty(*o.out, ec)))
      return Fail(tools::kUsage, "--out " + o.out->string() + ": exists and is not an empty folder");
    fs::create_directories(*o.out, ec);
    if (ec) return Fail(tools::kUsage, "--out " + o.out->string() + ": cannot create: " + ec.message());
    run.out = fs::absolute(*o.out, ec).lexically_normal();
  } else {
    // An empty TMPDIR counts as unset. mkdtemp writes the name it chose over the X's in `pattern`,
    // which is why `pattern` is the folder's path afterwards.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "unitsim-matrix-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return Fail(tools::kUsage, pattern + ": cannot create: " + std::strerror(errno));
    run.out = pattern;
    madeOut = true;
  }
  info.out = run.out;

  // The card's options once on a scratch image, so that a source that is
  // missing or cannot be used is told once, before any variant runs.
  if (run.fromCard.empty()) {
    // Both are removed again before the variants start, whatever the outcome. They would otherwise
    // keep the output folder from being empty at the end.
    const fs::path trial = run.out / ".card-check", log = run.out / ".card-check.log";
    std::string error;
    // The card is laid out only if init went well. Both steps share one log, and LastWords reads
    // its last step, so the message comes from the one that failed.
    int rc = RunSelf({"init", (trial / "unit").string()}, "", log, error);
    if (rc == 0) rc = RunSelf([&] {
                                std::vector<std::string> a = {"card", (trial / "unit").string()};
                                a.insert(a.end(), run.card.begin(), run.card.end());
                                return a;
                              }(),
                              "", log, error);
    const std::string said = rc < 0 ? error : LastWords(log);
    fs::remove_all(trial, ec);
    fs::remove(log, ec);
    if (rc != 0) {
      // Only a folder made here is removed; one named with --out stays.
      if (madeOut) fs::remove_all(run.out, ec);
      // Exit code 1 is passed on as kProblem. Any other, including -1 for a step that could not be
      // started, becomes kUsage.
      return Fail(rc == 1 ? tools::kProblem : tools::kUsage, "the card cannot be laid out: " + said);
    }
  }

  // ---- the variants, several at once ----
  unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min<unsigned>(jobs, static_cast<unsigned>(variants.size()));
  // The flags are zero, so SA_RESTART is not set and a signal may interrupt a system call. RunSelf
  // goes on waiting when waitpid reports EINTR.
  struct sigaction onStop {};
  onStop.sa_handler = OnStop;
  sigaction(SIGINT, &onStop, nullptr);
  sigaction(SIGTERM, &onStop, nullptr);
  std::cerr << kCmd << tools::Count(static_cast<std::int64_t>(variants.size()), "variant", "variants") << ", "
            << jobs << " at once, in " << run.out.string() << "\n";
  // Sized before the threads start and not resized while they run. Each worker writes only the
  // slot whose index it drew, so the results need no lock.
  std::vector<Outcome> outcomes(variants.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> broken{false};  // a step that cannot be done: start no more
  std::mutex printing;
  size_t done = 0;
  auto worker = [&] {
    for (;;) {
      if (gStop || broken) return;
      // The atomic increment hands each index to one worker only. A worker that draws an index
      // past the end is finished.
      const size_t i = next++;
      if (i >= variants.size()) return;
      RunVariant(run, variants[i], outcomes[i]);
      // Variants already running go on to their end; only the taking of new ones stops. A variant
      // that merely fails does not stop the others.
      if (outcomes[i].state == Outcome::State::kError) broken = true;
      // One lock covers both the count and the line, so the numbers rise in order and the lines of
      // two workers do not mix.
      std::lock_guard<std::mutex> lock(printing);
      ++done;
      std::cerr << kCmd << done << " of " << variants.size() << " done: " << variants[i].name << ": "
                << matrix::Summary(outcomes[i]) << "\n";
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);
  // From here on the outcomes are read and changed by this thread alone.
  for (std::thread& t : threads) t.join();

  // ---- what stays: the failed variants' folders (--keep: all) ----
  size_t ok = 0, fails = 0, other = 0;
  for (Outcome& r : outcomes) {
    if (r.state == Outcome::State::kOk) ++ok;
    else if (r.state == Outcome::State::kFails) ++fails;
    else ++other;
    r.kept = !r.folder.empty() && (o.keep || r.state != Outcome::State::kOk);
  }

  // The page before the images go: it shows their logos and logs.
  int code = fails > 0 ? tools::kProblem : tools::kOk;
  // A variant that did not run to its end outweighs one that failed: with 4 ok, 1 failed and 1
  // interrupted the code is kUsage, not kProblem.
  if (other > 0) code = tools::kUsage;
  if (o.html) {
    tools::SafeFile page(*o.html);
    // The chain stops at the first call that fails. A page that cannot be written changes the exit
    // code, but the table is still printed below.
    if (!page.Open() || !page.Write(matrix::FormatHtml(info, variants, outcomes)) || !page.Commit(0644)) {
      std::cerr << kCmd << page.Error() << "\n";
      code = tools::kUsage;
    }
  }
  for (const Outcome& r : outcomes)
    if (!r.folder.empty() && !r.kept) fs::remove_all(r.folder, ec);
  // A folder named with --out stays even when empty. One made here goes only if no variant's
  // folder was kept in it.
  if (madeOut && fs::is_empty(run.out, ec)) fs::remove(run.out, ec);

  // Only the table goes to stdout; progress and the closing line go to stderr, so the JSON can be
  // piped to another program.
  std::cout << (o.json ? matrix::FormatJson(info, variants, outcomes) : matrix::FormatText(info, variants, outcomes));
  std::cout.flush();
  // With 6 variants, 4 ok, 1 failed and 1 in error, this line becomes "4 of 6 did all the card
  // asks; 1 failed; 1 not run to the end; 2 images kept in ...".
  std::string end = std::to_string(ok) + " of " + std::to_string(variants.size()) + " did all the card asks";
  if (fails) end += "; " + std::to_string(fails) + " failed";
  if (other) end += "; " + std::to_string(other) + " not run to the end";
  size_t keptCount = 0;
  for (const Outcome& r : outcomes) keptCount += r.kept;
  if (keptCount) end += "; " + tools::Count(static_cast<std::int64_t>(keptCount), "image", "images") + " kept in " + run.out.string();
  std::cerr << kCmd << end << "\n";
  if (gStop) std::cerr << kCmd << "stopped\n";
  return code;
}

}  // namespace

tools::Command AddMatrixCommand(CLI::App& app) {
  // CLI11 writes the parsed values into these fields by reference, after this function has
  // returned. They therefore live in a shared object, which the returned function keeps alive.
  struct Given {
    MatrixOptions o;
    std::unique_ptr<CardOptionSet> card;
    std::string fromImage, platforms, screens, cardFolders, variants, html, out;
    // These starting values do not reach the boots: each is copied to the options only when its
    // option was typed.
    double timeScale = 1, timeout = 0;
    CLI::Option *fromImageOpt = nullptr, *platformOpt = nullptr, *screenOpt = nullptr, *cardFolderOpt = nullptr,
                *variantsOpt = nullptr, *htmlOpt = nullptr, *outOpt = nullptr, *scaleOpt = nullptr,
                *timeoutOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* cmd = app.add_subcommand("matrix", "Boot one card on every unit variant, each on a fresh image; one table");
  cmd->footer(
      "The card: the options of unitsim card (--package QQ --logo logo.png --btname TEXT\n"
      "--settings FILE ...), laid out on each variant's image as `unitsim card` lays it out\n"
      "(a PNG logo converted for each variant's screen and platform kind), or --from-image\n"
      "DIR: the card folder of an image, copied as it is.\n"
      "The variants: every combination of --platform (texts, comma-separated; \"all\": one\n"
      "text of each platform kind the launcher knows: PA01 0, A4 1, A5 2, PA02 4, MT 5),\n"
      "--screen (800x480,1024x600) and --card-folder, over each variant of --variants FILE:\n"
      "  [variant navi-7]          # one section per model shipped\n"
      "  platform.text = A4        # any key of unit.ini, as unitsim init --set takes it\n"
      "  screen.width = 1024\n"
      "  screen.height = 600\n"
      "  card_folder = SDMMC       # the card's folder name, as unitsim init --card-folder\n"
      "Each variant runs on an image of its own (unitsim init, card, plan, boot --yes, as\n"
      "processes of their own), --jobs at once; progress on stderr. The table: each\n"
      "variant's platform kind, what became of the card's logo (stored where, or refused\n"
      "and why), the package's entries carried out and not, every message box, the boot's\n"
      "length on the unit's clock. The folders of failed variants are kept (the image,\n"
      "plan.json, boot.json, steps.log) and named; --keep keeps all.\n"
      "Exit codes: 0 every variant did all the card asks; 1 a variant failed; 2 bad usage,\n"
      "a bad variants file (named by file and line), or a step that could not be done.");
  g->card = std::make_unique<CardOptionSet>(cmd, "Card (the options of unitsim card)");
  g->fromImageOpt = cmd->add_option("--from-image", g->fromImage, "Take the card of this image as it is instead")
                        ->type_name("DIR");
  g->platformOpt = cmd->add_option("--platform", g->platforms,
                                   "Platform texts, comma-separated, or \"all\": one of each platform kind")
                       ->type_name("LIST|all");
  g->screenOpt = cmd->add_option("--screen", g->screens, "Screen sizes, comma-separated (800x480,1024x600)")
                     ->type_name("LIST");
  g->cardFolderOpt =
      cmd->add_option("--card-folder", g->cardFolders, "Card folder names, comma-separated")->type_name("LIST");
  g->variantsOpt = cmd->add_option("--variants", g->variants, "The variants file: [variant NAME] sections of unit.ini "
                                                              "settings")
                       ->type_name("FILE");
  // The check refuses 0, so a 0 in `jobs` still means that the option was not given.
  cmd->add_option("--jobs,-j", g->o.jobs, "Variants run at once (default: one per core)")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  cmd->add_flag("--json", g->o.json, "Print the table as JSON");
  g->htmlOpt = cmd->add_option("--html", g->html,
                               "Also write one self-contained page: a row per variant, and each variant's\n"
                               "report (its logo, dialogs, message boxes, files, timeline)")
                   ->type_name("FILE");
  cmd->add_flag("--keep", g->o.keep, "Keep the images of every variant, not only of those that failed");
  g->outOpt = cmd->add_option("--out", g->out, "Make the images in this folder, new or empty (default: a new folder "
                                               "in $TMPDIR)")
                  ->type_name("DIR");
  g->scaleOpt = cmd->add_option("--time-scale", g->timeScale,
                                "Real seconds per unit second for the boots (as unitsim boot --time-scale)")
                    ->type_name("X");
  g->timeoutOpt = cmd->add_option("--timeout", g->timeout, "Give up on a boot after this long (as unitsim boot)")
                      ->type_name("SECONDS");
  // Runs after parsing. An option tested as a bool tells whether it was given, and only then is
  // its value copied into the optional.
  return {cmd, [g] {
            MatrixOptions& o = g->o;
            g->card->Fill(o.card);
            // Collected before the check below, whose message shows the arguments as they were
            // typed.
            o.cardArguments = g->card->Arguments();
            if (*g->fromImageOpt) o.fromImage = g->fromImage;
            if (o.fromImage && g->card->AnyGiven())
              return Fail(tools::kUsage, "--from-image takes that image's card as it is: leave out " +
                                             Shown(o.cardArguments) + ", or --from-image");
            if (*g->platformOpt) o.platforms = g->platforms;
            if (*g->screenOpt) o.screens = g->screens;
            if (*g->cardFolderOpt) o.cardFolders = g->cardFolders;
            if (*g->variantsOpt) o.variantsFile = g->variants;
            if (*g->htmlOpt) o.html = g->html;
            if (*g->outOpt) o.out = g->out;
            if (*g->scaleOpt) o.timeScale = g->timeScale;
            if (*g->timeoutOpt) o.timeout = g->timeout;
            return Matrix(o);
          }};
}

}  // namespace unitsim
