// unitsim boot on a real pseudo-terminal, as a person runs it: the
// programs draw the unit's screen there, the updater's progress bar moves,
// and the final message box waits until Enter is typed.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "package_fixture.h"
#include "unitsim_support.h"

namespace {

using namespace qztest;
using namespace std::chrono_literals;

// A program on the slave side of a new pseudo-terminal (stdin, stdout and
// stderr all on it); the test reads and types on the master side.
class OnTerminal {
 public:
  explicit OnTerminal(const std::vector<std::string>& argv) {
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = 120;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  const std::string& output() const { return out_; }

  // Reads until `needle` appears in the output (from `from` on) or `limit`
  // passes; true when it appeared.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds limit, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(needle, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || !ReadSome(50)) return out_.find(needle, from) != std::string::npos;
    }
    return true;
  }
  // Reads whatever comes within `ms`.
  void Drain(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && ReadSome(20)) {
    }
  }
  void Type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
  bool Running() {
    if (ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
    }
    return !ended_;
  }
  // Waits for the end (reading on, so the program never blocks on output).
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running() && std::chrono::steady_clock::now() < end) ReadSome(20);
    Drain(100);
    if (Running()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  // False when the terminal is closed.
  bool ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
  bool ended_ = false;
  int status_ = 0;
};

TEST(UnitsimTerminal, ProgressMovesAndTheFinalMessageBoxWaitsForEnter) {
  SimUnit unit;
  ManifestWriter m("3");
  m.Group()
      .Install("d:\\ROOT\\FlashDisk\\FBoot\\fstd.dll", "driver")
      .Install("d:\\ROOT\\FlashDisk\\APP\\a.ini", "a")
      .Install("d:\\ROOT\\FlashDisk\\APP\\b.ini", "b");
  unit.Card({"--package", unit.Put("QQ", m.Package()).string()});

  OnTerminal term({Program("unitsim").string(), "boot", unit.image().string(), "--time-scale", "0.1", "--quiet"});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.WaitFor("Update complete,Please restart", 30s)) << term.output();
  ASSERT_TRUE(term.WaitFor("(Enter: OK", 5s)) << term.output();

  // Nobody has answered: the boot stays at the box (while the dialog's
  // timer goes on drawing the bar).
  term.Drain(700);
  EXPECT_TRUE(term.Running());
  EXPECT_EQ(term.output().find("Boot finished"), std::string::npos);

  // The updater's bar, drawn again at each change: its fill only grows, and
  // it was drawn empty before it was drawn full.
  const std::regex bar(R"(\[(#*)(\.*)\])");
  std::vector<size_t> fills;
  const std::string& out = term.output();
  for (auto it = std::sregex_iterator(out.begin(), out.end(), bar); it != std::sregex_iterator(); ++it) {
    const size_t hashes = (*it)[1].length(), dots = (*it)[2].length();
    if (hashes + dots >= 20) fills.push_back(hashes);  // the progress bar, not a button
  }
  ASSERT_GE(fills.size(), 2u) << out;
  EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end())) << out;
  EXPECT_EQ(fills.front(), 0u);
  EXPECT_GT(fills.back(), fills.front());

  term.Type("\r");
  EXPECT_EQ(term.Wait(30s), 0) << term.output();
  EXPECT_NE(term.output().find("Boot finished"), std::string::npos) << term.output();
  EXPECT_NE(term.output().find("\"Update complete,Please restart\" (icon exclamation), answered OK"), std::string::npos)
      << term.output();
}

// Enter on the launcher's dialog before its one-second pass closes it: the
// pass never runs and nothing is installed. The boot is over all the same,
// and says that the unit did not do what the card asked.
TEST(UnitsimTerminal, LauncherDialogClosedBeforeItsPassIsAFailedBoot) {
  SimUnit unit;
  unit.Card({"--package", unit.Put("QQ", ManifestWriter("1").Group().Install("d:\\ROOT\\FlashDisk\\a.ini", "a").Package())
                              .string()});
  // Five seconds to the pass: time enough to answer the dialog first.
  OnTerminal term({Program("unitsim").string(), "boot", unit.image().string(), "--time-scale", "5", "--quiet"});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.WaitFor("\xE6\xAD\xA3\xE5\x9C\xA8\xE5\x87\x86\xE5\xA4\x87", 30s)) << term.output();  // 正在准备
  term.Type("\r");
  EXPECT_EQ(term.Wait(60s), 1) << term.output();
  EXPECT_NE(term.output().find("the updater on the card was not started"), std::string::npos) << term.output();
  EXPECT_FALSE(fs::exists(unit.fs() / "FlashDisk/a.ini"));
  EXPECT_NE(term.output().find("entry 1 write new \\flashdisk\\a.ini: the updater was not started"), std::string::npos)
      << term.output();
}

}  // namespace

