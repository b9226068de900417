// cli.cpp - the host tools' shared command-line conventions (cli.h).
#include "common/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace tools {

namespace {

// Edits from `a` to `b`: insertions, deletions, substitutions and swaps of
// two neighbours (optimal string alignment).
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits that turn the first i characters of `a` into the first j of
  // `b`; row and column 0 stand for the empty prefix, hence the extra one in each size.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap counts as one edit: "ifno" against "info" gives d[1][1] + 1 = 1 at i = j = 3, where
      // two substitutions would give 2. The tests on i and j keep the indexes in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "'a'", "'a' or 'b'", "'a', 'b' or 'c'".
std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += "'" + names[i] + "'";
  }
  return out;
}

std::string OneDecimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string Clock(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

// Tries the alias, then the prefix, then the edit distance, and the first that finds something
// decides. Only the typed word is lowercased, so an alias key with a capital letter would never
// match.
std::vector<std::string> NearestCommands(const std::string& typed, const std::vector<std::string>& commands,
                                         const Aliases& aliases) {
  const std::string word = Lower(typed);
  if (auto a = aliases.find(word); a != aliases.end()) return {a->second};
  std::vector<std::string> found;
  for (const std::string& c : commands)
    if (word.size() >= 2 && c.rfind(word, 0) == 0) found.push_back(c);
  if (!found.empty()) return found;
  // Two edits for words of up to 8 characters, three from 9 on. `best` starts one above the limit,
  // so the first command within the limit takes its place.
  const size_t limit = std::max<size_t>(2, word.size() / 3);
  size_t best = limit + 1;
  for (const std::string& c : commands) {
    const size_t d = Distance(word, c);
    if (d > limit) continue;
    // A closer command drops the ones found so far, while equals are kept: distances 2, 1, 1 leave
    // the last two.
    if (d < best) {
      best = d;
      found.clear();
    }
    if (d == best) found.push_back(c);
  }
  return found;
}

std::string Count(std::int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string HumanSize(std::uint64_t bytes) {
  if (bytes < 1024) return Count(static_cast<std::int64_t>(bytes), "byte", "bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.95 KiB and up reads as 1.0 MiB, not 1024.0 KiB.
  while (v >= 1023.95 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return OneDecimal(v) + " " + kUnits[unit];
}

Conventions::Conventions(CLI::App& app, std::string version, Aliases aliases, int usage)
    : app_(app), name_(app.get_name()), aliases_(std::move(aliases)), usage_(usage) {
  app_.set_version_flag("--version", version);
  // With a filter CLI11 returns the registered subcommands, without one those parsed. Commands
  // must be in the app before this constructor runs to get the flag.
  for (CLI::App* sub : app_.get_subcommands([](CLI::App*) { return true; }))
    sub->set_version_flag("--version", version);
  // A leading "help" is answered by Parse before CLI11 sees it; registering it puts it in the help
  // listing and among the names Unknown compares.
  CLI::App* help = app_.add_subcommand("help", "Show the help of " + name_ + " or of one of its commands");
  help->add_option("COMMAND", "The command")->type_name("COMMAND");
}

std::optional<int> Conventions::Parse(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "help") return Help({args.begin() + 1, args.end()});
  if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
    bool known = false;
    for (CLI::App* sub : app_.get_subcommands([](CLI::App*) { return true; })) known |= sub->get_name() == args[0];
    if (!known) return Unknown(args[0]);
  }
  // CLI::Success derives from CLI::ParseError, so its handler must come first; otherwise --help
  // would end as a usage error.
  try {
    app_.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    app_.exit(e);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string who = name_;
    std::string topic;
    for (CLI::App* sub : app_.get_subcommands()) {
      who += " " + sub->get_name();
      topic = " " + sub->get_name();
    }
    std::cerr << who << ": " << e.what() << "; see '" << name_ << " help" << topic << "'\n";
    return usage_;
  }
  return std::nullopt;
}

int Conventions::Run(int argc, char** argv, const std::vector<Command>& commands) {
  if (const std::optional<int> over = Parse(argc, argv)) return *over;
  for (const Command& command : commands)
    if (command.app->parsed()) return command.run();
  return usage_;
}

// Turns "help build" into the command line "<name> build --help" and passes it to Parse. The
// recursion ends because the first argument is then a known command or --help, not "help".
std::optional<int> Conventions::Help(const std::vector<std::string>& topic) {
  if (topic.size() > 1) {
    std::cerr << name_ << " help: one command at most; see '" << name_ << " help'\n";
    return usage_;
  }
  std::vector<std::string> words = {name_};
  if (!topic.empty() && !topic[0].empty() && topic[0][0] == '-') return Help({});  // help --help
  if (!topic.empty()) {
    if (topic[0] == "help" || !app_.get_subcommands([&](CLI::App* s) { return s->get_name() == topic[0]; }).size())
      return topic[0] == "help" ? Help({}) : Unknown(topic[0]);
    words.push_back(topic[0]);
  }
  words.push_back("--help");
  // Filled only after the last push_back: these pointers lead into the strings of `words`, which
  // may move when the vector grows.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return Parse(static_cast<int>(argv.size()), argv.data());
}

int Conventions::Unknown(const std::string& typed) {
  std::vector<std::string> commands;
  for (CLI::App* sub : app_.get_subcommands([](CLI::App*) { return true; })) commands.push_back(sub->get_name());
  const std::vector<std::string> near = NearestCommands(typed, commands, aliases_);
  std::cerr << name_ << ": unknown command '" << typed << "'";
  if (!near.empty())
    std::cerr << "; did you mean " << Listed(near) << "?\n";
  else
    std::cerr << "; see '" << name_ << " help' for the commands\n";
  return usage_;
}

// Stands in for a stream's buffer: clears the bar, then passes the write on.
class Progress::Clearing : public std::streambuf {
 public:
  // `inner_` takes the stream's present buffer before the body replaces it. This class keeps no
  // buffer of its own, so each write reaches overflow or xsputn at once. When two are stacked on a
  // stream, the later one must go first, as the destructor puts back the buffer it found.
  Clearing(std::ostream& stream, Progress& bar) : stream_(stream), inner_(stream.rdbuf()), bar_(bar) {
    stream_.rdbuf(this);
  }
  ~Clearing() override { stream_.rdbuf(inner_); }
  Clearing(const Clearing&) = delete;
  Clearing& operator=(const Clearing&) = delete;

 protected:
  int_type overflow(int_type c) override {
    bar_.Clear();
    return traits_type::eq_int_type(c, traits_type::eof()) ? traits_type::not_eof(c)
                                                           : inner_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bar_.Clear();
    return inner_->sputn(s, n);
  }
  int sync() override { return inner_->pubsync(); }

 private:
  std::ostream& stream_;
  std::streambuf* inner_;
  Progress& bar_;
};

// Descriptor 2 is standard error. Staying hidden when the total is 0 also keeps Draw from dividing
// by zero.
Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total), shown_(total > 0 && ::isatty(2) == 1) {
  start_ = lastDraw_ = std::chrono::steady_clock::now();
  if (shown_) {
    out_ = std::make_unique<Clearing>(std::cout, *this);
    err_ = std::make_unique<Clearing>(std::cerr, *this);
  }
}

Progress::~Progress() { Done(); }

void Progress::Add(std::uint64_t bytes) {
  // The cap holds up the arithmetic in Draw: neither `kCells - full` nor `total_ - done_` can fall
  // below zero.
  done_ = std::min(total_, done_ + bytes);
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Skips a redraw only while a bar is on the screen, less than 100 ms old and the work
  // unfinished, so a cleared bar returns on the next step and the last step is drawn.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && done_ < total_) return;
  lastDraw_ = now;
  Draw();
}

void Progress::Clear() {
  if (!drawn_) return;
  drawn_ = false;
  std::fflush(stdout);
  // Written through C stdio and not std::cerr, whose Clearing buffer would call Clear again. The
  // sequence returns to the first column and erases to the end of the line.
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

void Progress::Done() {
  // The bar goes first; then `shown_` stops Add from drawing and the streams get their earlier
  // buffers back. A second call changes nothing.
  Clear();
  shown_ = false;
  out_.reset();
  err_.reset();
}

void Progress::Draw() {
  constexpr int kCells = 24;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const int full = static_cast<int>(static_cast<double>(done_) / static_cast<double>(total_) * kCells);
  std::string line = "\r" + label_ + " [" + std::string(static_cast<size_t>(full), '#') +
                     std::string(static_cast<size_t>(kCells - full), '.') + "] " + HumanSize(done_) + " / " +
                     HumanSize(total_);
  // No rate until some time and bytes are counted, which also keeps zero out of the divisions.
  // With 300 of 400 MiB done in 30 s the line ends in "10.0 MiB/s, 0:10 left".
  if (seconds > 0.001 && done_ > 0) {
    const double rate = static_cast<double>(done_) / seconds;
    line += ", " + HumanSize(static_cast<std::uint64_t>(rate)) + "/s, " +
            Clock(static_cast<double>(total_ - done_) / rate) + " left";
  }
  line += "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace tools
