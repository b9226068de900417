// core/faults.cpp - the fault rules: the UNIT_FAULT setting parsed, and the
// rules that concern one program (core/faults.h). Arming and counting are
// the backend's.
#include "core/faults.h"

#include <optional>

#include "core/image.h"

namespace ce::host {

namespace {

// ParseRule scans these rows from name to operation and FaultOpName from operation to name, so a
// setting and a trace line spell an operation the same way.
struct OpName {
  FaultOp op;
  const char* name;
};

constexpr OpName kOps[] = {
    {FaultOp::Open, "open"},     {FaultOp::Read, "read"},   {FaultOp::Write, "write"},
    {FaultOp::Rename, "rename"}, {FaultOp::Delete, "delete"}, {FaultOp::Mkdir, "mkdir"},
    {FaultOp::Alloc, "alloc"},   {FaultOp::Ioctl, "ioctl"}, {FaultOp::CardOut, "cardout"},
};

constexpr const char* kDefaultCard = "Storage Card";

// Folds ASCII letters only, independent of the locale; the bytes of UTF-8 names pass through
// unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A program name as rules compare it: lower case, without ".exe".
std::string ProgramKey(std::string_view name) {
  std::string key = Lower(name);
  // "Instar_noauto.exe" becomes "instar_noauto"; a name that is nothing but ".exe" is kept, so the
  // key does not become empty.
  if (key.size() > 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

// Takes digits only, so a sign, a space inside or a trailing letter gives no value, and neither
// does 0 or a number above `max`.
std::optional<unsigned long> ParseCount(std::string_view s, unsigned long max) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  unsigned long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n < 1 || n > max) return std::nullopt;
  return n;
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one, which lets the
// callers report a missing field or rule. The parts are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

FaultRule ParseRule(std::string_view text, const std::string& where) {
  auto fail = [&](const std::string& what) {
    return ImageError(where + ": rule \"" + std::string(text) + "\": " + what);
  };
  std::vector<std::string_view> f = Split(text, ':');
  // Three fields pass here for every operation, but only cardout can do without an effect; the
  // others fail below when the effect turns out empty.
  if (f.size() < 3 || f.size() > 4)
    throw fail("expected PROGRAM:OPERATION:N[:EFFECT], e.g. Instar_noauto.exe:write:5:112");
  FaultRule rule;
  std::string_view program = Trim(f[0]);
  if (program.empty()) throw fail("no program (a name, or * for every program)");
  rule.program = program == "*" ? "*" : ProgramKey(program);

  const std::string op = Lower(Trim(f[1]));
  bool known = false;
  for (const OpName& o : kOps)
    if (op == o.name) rule.op = o.op, known = true;
  if (!known)
    throw fail("unknown operation \"" + op +
               "\" (operations: open, read, write, rename, delete, mkdir, alloc, ioctl, cardout)");

  auto n = ParseCount(Trim(f[2]), 4000000000UL);
  if (!n) throw fail("N must be a whole number from 1 (the first call) on, not \"" + std::string(f[2]) + "\"");
  rule.n = *n;

  const std::string_view effect = f.size() == 4 ? Trim(f[3]) : std::string_view();
  // Cardout is settled before the effect is read as a keyword or number, because its fourth field
  // is a folder name. That name keeps its letter case for the trace lines; PullCard folds case
  // when it compares.
  if (rule.op == FaultOp::CardOut) {
    rule.effect = FaultEffect::CardOut;
    rule.card = effect.empty() ? kDefaultCard : std::string(effect);
    if (rule.card.find('/') != std::string::npos || rule.card.find('\\') != std::string::npos ||
        rule.card == "." || rule.card == "..")
      throw fail("the card is one folder name under the unit's root, not \"" + rule.card + "\"");
    return rule;
  }
  const std::string e = Lower(effect);
  if (e.empty()) throw fail("no effect (a Windows error number, powerloss or torn)");
  if (e == "powerloss") {
    rule.effect = FaultEffect::PowerLoss;
  } else if (e == "torn") {
    // A torn write reports how many bytes reached the file, which has a meaning for no other
    // operation.
    if (rule.op != FaultOp::Write) throw fail("torn applies to write only");
    rule.effect = FaultEffect::Torn;
  } else if (auto code = ParseCount(e, 0xFFFF)) {
    // ParseCount starts at 1, so "0" is refused as an effect and a failing call cannot report
    // error 0, which means success.
    rule.effect = FaultEffect::Error;
    rule.error = static_cast<DWORD>(*code);
  } else {
    throw fail("bad effect \"" + std::string(effect) +
               "\" (a Windows error number from 1 to 65535, powerloss or torn)");
  }
  return rule;
}

}  // namespace

const char* FaultOpName(FaultOp op) {
  for (const OpName& o : kOps)
    if (o.op == op) return o.name;
  return "?";
}

std::vector<FaultRule> ParseFaults(std::string_view text, const std::string& where) {
  std::vector<FaultRule> rules;
  // This test must come before Split, which would turn a blank setting into one empty part and
  // make the loop throw.
  if (Trim(text).empty()) return rules;
  for (std::string_view part : Split(text, ',')) {
    part = Trim(part);
    // A trailing comma ends up here too. One bad rule throws away the whole setting, so the caller
    // gets either all the rules or none.
    if (part.empty()) throw ImageError(where + ": an empty rule (rules are separated by one ',')");
    rules.push_back(ParseRule(part, where));
  }
  return rules;
}

// Takes the list by value so that matching rules can be moved out. Their order is kept, and it
// matters: when two rules fire at the same call, the counting code carries out the first.
std::vector<FaultRule> FaultsOfProgram(std::vector<FaultRule> rules, std::string_view program) {
  const std::string self = ProgramKey(program);
  std::vector<FaultRule> mine;
  for (FaultRule& r : rules)
    if (r.program == "*" || r.program == self) mine.push_back(std::move(r));
  return mine;
}

}  // namespace ce::host
