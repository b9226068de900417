// core/faults_armed.cpp - the armed fault rules: counting the calls of each
// operation, carrying out the rule that fires (the error, the power loss,
// the pulled card) and the trace lines of each. Where the calls are counted
// is the backend's: posix/faults.cpp wraps its table of system calls,
// win32/files.cpp and win32/crt.cpp count before each Windows call on the
// unit's files.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "ce/errors.h"
#include "core/backend.h"
#include "core/faults.h"
#include "core/image.h"
#include "core/trace.h"

namespace ce::host {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Armed {
  std::mutex lock;
  std::vector<FaultRule> rules;     // the rules naming this program
  std::vector<unsigned long> seen;  // calls counted so far, per rule
  std::filesystem::path fs;         // the image's fs/
  std::filesystem::path root;       // the image folder
  bool hooked = false;              // ClearFaults runs on SetUnitRoot
};

Armed& armed() {
  static Armed* a = new Armed;  // lives through exit handlers
  return *a;
}

// Counts one call of `op` (for cardout: one open of a file on the card
// folder `top`); the rule that fires at this call, if any.
std::optional<FaultRule> Count(FaultOp op, std::string_view top = {}) {
  Armed& a = armed();
  std::lock_guard g(a.lock);
  std::optional<FaultRule> fired;
  for (size_t i = 0; i < a.rules.size(); ++i) {
    const FaultRule& r = a.rules[i];
    if (r.op != op) continue;
    if (op == FaultOp::CardOut && Lower(top) != Lower(r.card)) continue;
    if (++a.seen[i] == r.n && !fired) fired = r;
  }
  return fired;
}

std::string Head(const FaultRule& r) { return std::string("fault ") + FaultOpName(r.op) + " #" + std::to_string(r.n); }

[[noreturn]] void PowerOff(const std::string& line) {
  Trace(line);
  EndProcessNow();
}

void PullCard(const FaultRule& r) {
  std::filesystem::path fs, root;
  {
    Armed& a = armed();
    std::lock_guard g(a.lock);
    fs = a.fs;
    root = a.root;
  }
  // The folder as the host names it (the rule's letter case may differ).
  std::filesystem::path card;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fs, ec))
    if (Lower(e.path().filename().string()) == Lower(r.card)) card = e.path();
  const std::filesystem::path away = root / kRemovedCardFolder;
  if (card.empty()) {
    Trace(Head(r) + " cardout: no card folder \"" + r.card + "\"");
    return;
  }
  if (std::filesystem::exists(away, ec) || (std::filesystem::rename(card, away, ec), ec)) {
    Trace(Head(r) + " cardout: cannot move the card to " + away.string());
    return;
  }
  Trace(Head(r) + " card \"" + r.card + "\" removed");
}

}  // namespace

bool FaultsArmed() {
  Armed& a = armed();
  std::lock_guard g(a.lock);
  return !a.rules.empty();
}

std::optional<FaultRule> CountFault(FaultOp op) {
  if (!FaultsArmed()) return std::nullopt;
  return Count(op);
}

void CountCardOpen(std::string_view top) {
  if (!FaultsArmed()) return;
  if (auto r = Count(FaultOp::CardOut, top)) PullCard(*r);
}

DWORD RefuseCall(const FaultRule& rule) {
  if (rule.effect == FaultEffect::PowerLoss) PowerOff(Head(rule) + " powerloss");
  Trace(Head(rule) + " error " + std::to_string(rule.error));
  return rule.error;
}

void TearWrite(const FaultRule& rule, size_t done, size_t of) {
  PowerOff(Head(rule) + " torn after " + std::to_string(done) + " of " + std::to_string(of) + " bytes");
}

void ConfigureFaults(std::string_view text, const std::string& where) {
  std::vector<FaultRule> mine = FaultsOfProgram(ParseFaults(text, where), ProgramName());
  {
    Armed& a = armed();
    std::lock_guard g(a.lock);
    if (!a.hooked) {
      AddResetHook(ClearFaults);  // the rules belong to the image they were armed on
      a.hooked = true;
    }
    a.rules = std::move(mine);
    a.seen.assign(a.rules.size(), 0);
    if (!a.rules.empty()) {
      const UnitImage& img = Image();
      a.fs = img.fs;
      a.root = img.root;
    }
  }
  CountFaultCalls(FaultsArmed());
}

void ConfigureFaultsFromSetting() {
  const char* env = std::getenv("UNIT_FAULT");
  if (env && *env) ConfigureFaults(env, std::string("UNIT_FAULT=") + env);
}

void ClearFaults() {
  {
    Armed& a = armed();
    std::lock_guard g(a.lock);
    a.rules.clear();
    a.seen.clear();
  }
  CountFaultCalls(false);
}

bool FaultHits(FaultOp op) {
  auto r = CountFault(op);
  if (!r) return false;
  SetLastError(RefuseCall(*r));
  return true;
}

}  // namespace ce::host
