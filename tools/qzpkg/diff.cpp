// diff.cpp - `qzpkg diff A B`: what changes on a unit when package B is
// installed instead of package A, for release notes and review. Both are
// read with the unit's own rules (reader.h); an entry is its kind and its
// unit path (letter case aside, as the unit's file system has it), and an
// installed file's content is the SHA-256 of its unscrambled payload
// (check.h), so a package rebuilt with another scramble constant or another
// payload order shows no change.
//
//   added    install file  \flashdisk\app\new.dll (12 bytes)
//   removed  delete file   \flashdisk\old.txt
//   changed  install file  \flashdisk\app\x.dll (10 bytes -> 1.5 KiB)
//   changed  install file  \flashdisk\app\y.dll (4 bytes, other content)
//   moved    install file  \flashdisk\app\a.dll -> \flashdisk\app\b.dll
//   total    5 -> 6
//   order    \flashdisk\app\x.dll now comes before \flashdisk\app
//
// Exit codes: 0 the packages do the same, 1 they differ (or the unit
// refuses one of them), 2 usage or I/O.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzpkg/check.h"
#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "open_package.h"
#include "common/scramble_option.h"

namespace qzpkg {
namespace {

struct Item {
  const Entry* entry = nullptr;
  std::optional<std::array<unsigned char, 32>> content;  // installs whose payload the file holds
};

struct Side {
  OpenedPackage opened;
  CheckResult check;
  std::vector<std::string> order;      // keys in the order the unit carries them out
  std::map<std::string, Item> items;   // key -> the last entry with it (the one that stays)
};

// Letter case aside, as the unit's file system compares names.
std::string Fold(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Key(const Entry& e) { return std::string(KindText(e.kind)) + "\t" + Fold(Utf8(e.unitPath)); }

// Two keys on one path, or on a folder and a path inside it.
bool Overlap(const std::string& x, const std::string& y) {
  const std::string px = x.substr(x.find('\t') + 1), py = y.substr(y.find('\t') + 1);
  const auto inside = [](const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path[folder.size()] == '\\' || folder.back() == '\\');
  };
  return px == py || inside(px, py) || inside(py, px);
}

std::string Bytes(std::int32_t n) { return tools::HumanSize(static_cast<std::uint64_t>(n < 0 ? 0 : n)); }

bool Read(const ListOptions& o, Side& side, std::vector<unsigned char>& buffer) {
  side.opened = OpenPackage(o.package, o.scramble, "diff", false);
  if (side.opened.exitCode != 0) return false;
  if (!side.opened.plan) return true;
  side.check = CheckPackage(*side.opened.bytes, *side.opened.package, &*side.opened.plan, true, buffer);
  if (side.check.ioError) {
    std::fprintf(stderr, "qzpkg diff: %s\n", side.check.ioMessage.c_str());
    side.opened.exitCode = tools::kUsage;
    return false;
  }
  std::map<const Entry*, const Payload*> payloads;
  for (const Payload& p : side.check.payloads) payloads[p.entry] = &p;
  for (const Entry* e : EntriesOf(*side.opened.plan)) {
    if (e->kind == EntryKind::PassedOver) continue;
    Item item{e, std::nullopt};
    if (auto p = payloads.find(e); p != payloads.end() && p->second->hashed) item.content = p->second->sha256;
    const std::string key = Key(*e);
    side.order.push_back(key);
    side.items[key] = item;
  }
  return true;
}

std::string Line(const char* what, const Entry& e, const std::string& rest) {
  char head[48];
  std::snprintf(head, sizeof head, "%-8s %-13s ", what, KindText(e.kind));
  return head + Utf8(e.unitPath) + rest + "\n";
}

}  // namespace

int Diff(const DiffOptions& o) {
  std::vector<unsigned char> buffer(1 << 20);
  Side a, b;
  if (!Read({o.first, o.scramble, false}, a, buffer)) return a.opened.exitCode;
  if (!Read({o.second, o.scramble, false}, b, buffer)) return b.opened.exitCode;
  for (const auto& [side, path] : {std::pair{&a, &o.first}, std::pair{&b, &o.second}}) {
    if (!side->opened.plan) {
      std::fprintf(stderr, "qzpkg diff: %s: the unit refuses the package: %s\n", path->string().c_str(),
                   side->opened.package->unitMessage.c_str());
      return tools::kProblem;
    }
  }

  std::vector<std::string> removed, added;
  std::string out;
  int differences = 0;
  for (const std::string& key : a.order)
    if (!b.items.count(key) && std::find(removed.begin(), removed.end(), key) == removed.end()) removed.push_back(key);
  for (const std::string& key : b.order)
    if (!a.items.count(key) && std::find(added.begin(), added.end(), key) == added.end()) added.push_back(key);

  // A file installed under another path with the same content has moved.
  std::vector<std::pair<const Entry*, const Entry*>> moved;
  for (auto r = removed.begin(); r != removed.end();) {
    const Item& old = a.items[*r];
    auto match = added.end();
    if (old.entry->kind == EntryKind::InstallFile && old.content)
      match = std::find_if(added.begin(), added.end(), [&](const std::string& k) {
        const Item& fresh = b.items[k];
        return fresh.entry->kind == EntryKind::InstallFile && fresh.content == old.content &&
               fresh.entry->len == old.entry->len;
      });
    if (match == added.end()) {
      ++r;
      continue;
    }
    moved.emplace_back(old.entry, b.items[*match].entry);
    added.erase(match);
    r = removed.erase(r);
  }

  for (const std::string& key : added) {
    const Entry& e = *b.items[key].entry;
    out += Line("added", e, e.kind == EntryKind::InstallFile ? " (" + Bytes(e.len) + ")" : "");
  }
  for (const std::string& key : removed) out += Line("removed", *a.items[key].entry, "");
  for (const std::string& key : b.order) {
    auto old = a.items.find(key);
    if (old == a.items.end() || old->second.entry->kind != EntryKind::InstallFile) continue;
    const Item& now = b.items[key];
    if (now.content && old->second.content && now.content == old->second.content) continue;
    std::string why = old->second.entry->len == now.entry->len
                          ? " (" + Bytes(now.entry->len) + ", other content)"
                          : " (" + Bytes(old->second.entry->len) + " -> " + Bytes(now.entry->len) + ")";
    if (!now.content || !old->second.content) why = " (content not in the package file)";
    out += Line("changed", *now.entry, why);
    a.items.erase(old);  // once, however often the key repeats
  }
  for (const auto& [from, to] : moved) out += Line("moved", *from, " -> " + Utf8(to->unitPath));
  const Plan& pa = *a.opened.plan;
  const Plan& pb = *b.opened.plan;
  if (pa.total != pb.total) out += "total    " + std::to_string(pa.total) + " -> " + std::to_string(pb.total) + "\n";
  // Order matters only between entries on one path or on a folder and what
  // lies in it (a delete before or after an install of the same file).
  std::map<std::string, std::size_t> firstInB;
  for (std::size_t i = b.order.size(); i-- > 0;) firstInB[b.order[i]] = i;
  bool reordered = false;
  for (std::size_t i = 0; i < a.order.size() && !reordered; ++i)
    for (std::size_t j = i + 1; j < a.order.size() && !reordered; ++j) {
      const auto bi = firstInB.find(a.order[i]), bj = firstInB.find(a.order[j]);
      if (bi == firstInB.end() || bj == firstInB.end() || bi->second <= bj->second) continue;
      reordered = Overlap(a.order[i], a.order[j]);
      if (reordered)
        out += "order    " + Utf8(a.items[a.order[j]].entry->unitPath) + " now comes before " +
               Utf8(a.items[a.order[i]].entry->unitPath) + "\n";
    }
  for (char c : out) differences += c == '\n';

  out += differences == 0 ? "no differences\n" : tools::Count(differences, "difference", "differences") + "\n";
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("qzpkg diff: standard output");
    return tools::kUsage;
  }
  return differences == 0 ? tools::kOk : tools::kProblem;
}

tools::Command AddDiffCommand(CLI::App& app) {
  struct Given {
    DiffOptions options;
    std::string scramble;
    CLI::Option* scrambleOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* cmd = app.add_subcommand("diff", "Compare what two packages do on a unit");
  cmd->footer(
      "Entries added, removed, changed by content (SHA-256 of the payload) and moved (the\n"
      "same content under another path), a changed TOTAL and a changed order; an entry is\n"
      "its kind and its unit path, letter case aside. Exit code 0 when the two do the\n"
      "same, 1 when they differ or the unit would refuse one of them.");
  cmd->add_option("A", g->options.first, "Package a unit has had")->required()->type_name("A.QQ");
  cmd->add_option("B", g->options.second, "Package to compare with it")->required()->type_name("B.QQ");
  g->scrambleOpt = cmd->add_option("--scramble", g->scramble, ReadScrambleHelp())->type_name("N|auto");
  return {cmd, [g] {
            const auto scramble =
                tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, true, "qzpkg diff");
            if (!scramble) return tools::kUsage;
            g->options.scramble = *scramble;
            return Diff(g->options);
          }};
}

}  // namespace qzpkg
