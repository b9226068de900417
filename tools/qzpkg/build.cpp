// build.cpp - `qzpkg build`: an install package from a folder tree that
// mirrors the unit's file system, plus deletions and folder creations.
//
// One "RQ" group: file deletions, folder deletions (each in the order given),
// folder creations, then the tree's files sorted by unit path. HJY is written
// with 8 digits so that the manifest's length is known before the payloads
// are read: every file is then read once, summed and scrambled on its way
// through one fixed buffer, and the finished manifest is written last into
// the room kept for it. The package appears under its name only when whole.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ce/text.h"
#include "build_list.h"
#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "common/output.h"
#include "qzpkg/package_format.h"
#include "common/scramble_option.h"
#include "updater/unit_rules.h"

namespace qzpkg {

namespace fs = std::filesystem;

namespace {

enum class Kind { DeleteFile, DeleteFolder, MakeFolder, File };

struct Entry {
  Kind kind = Kind::File;
  std::u16string path;       // below the unit's root, components joined by backslashes
  fs::path host;             // the tree's file (files only)
  std::string shown;         // how messages name it: the file of the PC, the list's line
  std::int64_t length = 0;   // LEN (files only)
  std::int64_t offset = 0;   // OFFSET (files only)
  std::uint32_t sum = 0;     // HJY (files only)
};

int Fail(const std::string& what) {
  std::cerr << "qzpkg build: " << what << '\n';
  return tools::kUsage;
}

// Joins the components and appends to `problems` every one the unit could
// not hold; `shown` names the input in messages.
std::u16string UnitPath(const std::vector<std::u16string>& parts, const std::string& shown,
                        std::vector<std::string>& problems) {
  std::u16string path;
  if (parts.empty()) problems.push_back(shown + ": names no file or folder");
  for (const std::u16string& part : parts) {
    const std::string problem = NameProblem(part);
    if (!problem.empty()) problems.push_back(shown + ": " + problem);
    if (!path.empty()) path += u'\\';
    path += part;
  }
  return path;
}

// The components of a unit path as written on the command line or in a
// list; `folder` tells whether it names a folder (a trailing separator).
std::vector<std::u16string> PathParts(const std::string& text, bool* folder = nullptr) {
  const std::u16string wide = ce::FromUtf8(text);
  std::vector<std::u16string> parts;
  std::u16string part;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i < wide.size() && wide[i] != u'\\' && wide[i] != u'/') {
      part += wide[i];
    } else if (!part.empty()) {  // leading and doubled separators carry no name
      parts.push_back(part);
      part.clear();
    }
  }
  if (folder) *folder = !wide.empty() && (wide.back() == u'\\' || wide.back() == u'/');
  return parts;
}

// A unit path given on the command line: \FlashDisk\APP\x.dll or
// FlashDisk/APP/x.dll (the leading separator is optional).
std::u16string CommandLinePath(const std::string& text, std::vector<std::string>& problems) {
  return UnitPath(PathParts(text), text, problems);
}

std::u16string Attribute(std::u16string_view value) {
  std::u16string out;
  for (char16_t c : value) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The manifest in UTF-16. HJY always has 8 digits, so its length does not
// depend on the sums.
std::u16string Manifest(const std::vector<Entry>& entries, std::int64_t total) {
  std::u16string m = u"<PACKAGE>\r\n<TOTAL TOTAL=\"" + Ascii(std::to_string(total)) + u"\"/>\r\n<GROUP NAME=\"RQ\">\r\n";
  for (const Entry& e : entries) {
    const bool file = e.kind == Kind::File || e.kind == Kind::DeleteFile;
    const bool del = e.kind == Kind::DeleteFile || e.kind == Kind::DeleteFolder;
    m += u"<ITEM CLASS=\"FILE\" FILE_PATH=\"" + Attribute(u"d:\\ROOT\\" + e.path) + u"\" FILE_FLAG=\"" +
         (file ? u"1" : u"0") + u"\" DELETE=\"" + (del ? u"1" : u"0") + u"\"";
    if (e.kind == Kind::File) {
      char hjy[16];
      std::snprintf(hjy, sizeof hjy, "%08" PRIx32, e.sum);
      m += u" LEN=\"" + Ascii(std::to_string(e.length)) + u"\" OFFSET=\"" + Ascii(std::to_string(e.offset)) +
           u"\" HJY=\"" + Ascii(hjy) + u"\"";
    }
    m += u"/>\r\n";
  }
  m += u"</GROUP>\r\n</PACKAGE>\r\n";
  return m;
}

// Folded as the unit's file system compares names (verify does the same).
std::string Lower(std::u16string s) {
  for (char16_t& c : s) c = ce::towlower(c);
  return ce::ToUtf8(s);
}

std::string Utf8Of(const std::u16string& s) { return ce::ToUtf8(s); }

UnitEntryKind RuleKind(Kind kind) {
  switch (kind) {
    case Kind::DeleteFile: return kUnitDeleteFile;
    case Kind::DeleteFolder: return kUnitDeleteFolder;
    case Kind::MakeFolder: return kUnitCreateFolder;
    case Kind::File: break;
  }
  return kUnitInstallFile;
}

// What the unit would make of the entry's path (the unit's own rules):
// empty when it carries it out without a word.
std::string UnitPathProblem(const Entry& e) {
  const std::u16string unitPath = u"\\" + e.path;
  const UnitPathVerdict v = CheckUnitPath(unitPath.c_str(), static_cast<int>(unitPath.size()), RuleKind(e.kind));
  const std::string length = " (" + std::to_string(v.length) + " characters)";
  if (!v.carriedOut)
    return std::string("the unit cannot carry this out: ") + UnitPathFaultText(v.fault) + length +
           (v.failureBox ? "; it shows \"...123: file not open !error: sdrwerwef7870 \"" : "") +
           (v.longPathBox ? " after \"456094375230SXF\"" : "");
  if (v.longPathBox)
    return "the unit path has more than 256 characters" + length + ": the unit shows \"456094375230SXF\"";
  return {};
}

// The top folders of the unit's file system a package installs to; any
// other top folder is made new in the unit's root (a tree given one level
// too deep, tree/FlashDisk, puts \FlashDisk\APP\x.dll at \APP\x.dll).
bool IsUnitTopFolder(const std::u16string& name) {
  std::string folded = Lower(name);
  return folded == "flashdisk" || folded == "data" || folded == "windows" || folded == "storage card";
}

// A link inside the tree may point to another file of the tree; one that
// leads out would package a file of the PC that nobody put in the tree.
bool LeavesTree(const fs::path& file, const fs::path& treeAbs) {
  std::error_code ec;
  const fs::path target = fs::canonical(file, ec);
  if (ec) return true;
  const fs::path rel = target.lexically_relative(treeAbs);
  return rel.empty() || *rel.begin() == "..";
}

}  // namespace

namespace {

// The files below `folder`, each installed at `prefix` and its path below
// the folder; `origin` goes in front of their names in messages (the list
// line that named the folder). Returns "" or why the folder cannot be read.
std::string AddFolder(const fs::path& folder, const std::vector<std::u16string>& prefix, const std::string& origin,
                      std::vector<Entry>& files, std::vector<std::string>& problems) {
  std::error_code ec;
  const fs::path folderAbs = fs::canonical(folder, ec);
  try {
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
      const fs::path relative = it->path().lexically_relative(folder);
      const std::string shown = origin + it->path().string();
      if (it->is_symlink() && LeavesTree(it->path(), folderAbs)) {
        problems.push_back(shown + ": a link that leads out of the " + (origin.empty() ? "tree" : "folder") +
                           " or nowhere (to " + fs::read_symlink(it->path(), ec).string() +
                           "); only files of the " + (origin.empty() ? "tree" : "folder") + " are packaged");
        continue;
      }
      if (it->is_directory()) continue;
      if (!it->is_regular_file()) {
        problems.push_back(shown + ": neither a file nor a folder");
        continue;
      }
      std::vector<std::u16string> parts = prefix;
      for (const fs::path& part : relative) parts.push_back(ce::FromUtf8(part.native()));
      Entry e{Kind::File, UnitPath(parts, shown, problems), it->path(), shown, 0, 0, 0};
      e.length = static_cast<std::int64_t>(it->file_size());
      files.push_back(std::move(e));
    }
  } catch (const fs::filesystem_error& e) {
    return e.what();
  }
  return "";
}

// What a list describes, as entries of the package; `error` is set (and the
// result empty) when a source cannot be used.
struct Gathered {
  std::vector<Entry> entries;          // deletions and folder creations, in the order given
  std::vector<Entry> files;            // files to install, in no particular order
  std::vector<fs::path> folders;       // source folders, which may not hold the package
  std::string error;
};

Gathered FromList(const BuildList& list, std::vector<std::string>& problems) {
  Gathered g;
  std::vector<Entry> deletes, folderDeletes, folderMakes;
  for (const ListEntry& l : list.entries) {
    if (l.kind != ListKind::Install) {
      const Kind kind = l.kind == ListKind::Delete         ? Kind::DeleteFile
                        : l.kind == ListKind::DeleteFolder ? Kind::DeleteFolder
                                                           : Kind::MakeFolder;
      const char* word = kind == Kind::DeleteFile ? "delete" : kind == Kind::DeleteFolder ? "delete-dir" : "mkdir";
      const std::string shown = l.where + ": " + word + " " + l.unitPath;
      Entry e{kind, UnitPath(PathParts(l.unitPath), shown, problems), {}, shown, 0, 0, 0};
      (kind == Kind::DeleteFile ? deletes : kind == Kind::DeleteFolder ? folderDeletes : folderMakes).push_back(e);
      continue;
    }
    std::error_code ec;
    const auto status = fs::status(l.source, ec);
    if (!fs::exists(status)) {
      g.error = l.where + ": " + l.sourceText + ": no such file or folder" +
                (l.sourceText == l.source.string() ? "" : " (looked for " + l.source.string() + ")");
      return g;
    }
    bool intoFolder = false;
    std::vector<std::u16string> parts = PathParts(l.unitPath, &intoFolder);
    if (fs::is_directory(status)) {
      g.folders.push_back(l.source);
      const std::string error = AddFolder(l.source, parts, l.where + ": ", g.files, problems);
      if (!error.empty()) {
        g.error = l.where + ": " + error;
        return g;
      }
      continue;
    }
    if (!fs::is_regular_file(status)) {
      problems.push_back(l.where + ": " + l.sourceText + ": neither a file nor a folder");
      continue;
    }
    if (intoFolder || parts.empty()) parts.push_back(ce::FromUtf8(l.source.filename().native()));
    const std::string shown = l.where + ": " + l.sourceText;
    Entry e{Kind::File, UnitPath(parts, shown, problems), l.source, shown, 0, 0, 0};
    e.length = static_cast<std::int64_t>(fs::file_size(l.source, ec));
    if (ec) {
      g.error = shown + ": " + ec.message();
      return g;
    }
    g.files.push_back(std::move(e));
  }
  // The tree form's order: deletions of files, of folders, then creations.
  for (auto* kind : {&deletes, &folderDeletes, &folderMakes})
    g.entries.insert(g.entries.end(), kind->begin(), kind->end());
  return g;
}

}  // namespace

int Build(const BuildOptions& o) {
  std::error_code ec;
  const bool fromList = o.list.has_value();
  std::vector<std::string> problems;
  std::vector<Entry> entries;
  std::vector<Entry> files;
  std::optional<std::int64_t> givenTotal = o.total;
  if (fromList) {
    std::vector<std::string> errors;
    const BuildList list = ReadBuildList(*o.list, errors);
    if (!errors.empty()) {
      for (const std::string& e : errors) std::cerr << "qzpkg build: " << e << '\n';
      if (errors.size() > 1)
        std::cerr << "qzpkg build: " << tools::Count(static_cast<std::int64_t>(errors.size()), "error", "errors")
                  << " in " << o.list->string() << ", no package written\n";
      return tools::kUsage;
    }
    Gathered g = FromList(list, problems);
    if (!g.error.empty()) return Fail(g.error);
    const fs::path outAbs = fs::weakly_canonical(o.output, ec);
    for (const fs::path& folder : g.folders) {
      const auto rel = outAbs.lexically_relative(fs::canonical(folder, ec));
      if (!rel.empty() && *rel.begin() != "..")
        return Fail(o.output.string() + ": the package may not lie inside " + folder.string() +
                    ", a folder it is built from");
    }
    entries = std::move(g.entries);
    files = std::move(g.files);
    givenTotal = list.total;
  } else {
    if (!fs::exists(o.tree, ec))
      return Fail(o.tree.string() + ": " + (ec ? ec.message() : std::string("no such file or folder")));
    if (!fs::is_directory(o.tree, ec)) return Fail(o.tree.string() + ": not a folder");
    const fs::path treeAbs = fs::canonical(o.tree, ec);
    const fs::path outAbs = fs::weakly_canonical(o.output, ec);
    const auto rel = outAbs.lexically_relative(treeAbs);
    if (!rel.empty() && *rel.begin() != "..")
      return Fail(o.output.string() + ": the package may not lie inside the tree it is built from");

    const auto add = [&](Kind kind, const std::vector<std::string>& paths) {
      for (const std::string& p : paths) entries.push_back({kind, CommandLinePath(p, problems), {}, "", 0, 0, 0});
    };
    add(Kind::DeleteFile, o.deleteFiles);
    add(Kind::DeleteFolder, o.deleteFolders);
    add(Kind::MakeFolder, o.makeFolders);
    for (Entry& e : entries) e.shown = "\\" + Utf8Of(e.path);
    if (const std::string error = AddFolder(o.tree, {}, "", files, problems); !error.empty()) return Fail(error);
  }
  // The unit's file system ignores letter case: two names differing only in
  // case would be one file there. A list's later line is the one named.
  const auto sameFiles = [&] {
    std::map<std::string, const Entry*> seen;
    for (const Entry& e : files) {
      const auto [first, added] = seen.emplace(Lower(e.path), &e);
      if (!added)
        problems.push_back(e.shown + ": the unit would hold this as the same file as " +
                           (fromList ? first->second->shown : std::string("another one")) +
                           (first->second->path == e.path ? " (installed twice at \\" + Utf8Of(e.path) + ")"
                                                          : " (letter case)"));
    }
  };
  if (fromList) sameFiles();
  // Sorted by unit path: the same content gives the same package, whatever
  // order the tree is read in or the list names it in.
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  if (!fromList) sameFiles();
  // What the unit cannot carry out: refused unless --force asks for a
  // package made to fail.
  std::vector<std::string> unitProblems;
  for (const Entry& e : entries)
    if (std::string p = UnitPathProblem(e); !p.empty()) unitProblems.push_back(e.shown + ": " + p);
  for (const Entry& e : files)
    if (std::string p = UnitPathProblem(e); !p.empty()) unitProblems.push_back(e.shown + ": " + p);
  for (const Entry& folder : entries) {
    if (folder.kind != Kind::MakeFolder) continue;
    for (const Entry& f : files)
      if (Lower(f.path) == Lower(folder.path))
        unitProblems.push_back((fromList ? folder.shown : "--mkdir " + folder.shown) + ": the " +
                               (fromList ? "list" : "tree") + " installs a file under this path (" + f.shown +
                               "); the unit cannot make both");
  }
  std::set<std::string> tops;
  for (const Entry& f : files) {
    const std::u16string top = f.path.substr(0, f.path.find(u'\\'));
    if (f.path.find(u'\\') == std::u16string::npos || IsUnitTopFolder(top) || !tops.insert(Lower(top)).second)
      continue;
    if (fromList)
      std::cerr << "qzpkg build: warning: " << f.shown << ": \\" << ce::ToUtf8(top)
                << " is not a top folder of the unit (FlashDisk, DATA, Windows, Storage Card): it is made in the "
                   "unit's root\n";
    else
      std::cerr << "qzpkg build: warning: " << (o.tree / fs::path(ce::ToUtf8(top))).string()
                << ": not a top folder of the unit (FlashDisk, DATA, Windows, Storage Card): its files go to \\"
                << ce::ToUtf8(top) << "\\... in the unit's root (is TREE one level too deep?)\n";
  }
  // Carried in the package but never installed: worth a word, not a refusal.
  for (const Entry& e : files)
    if (Lower(e.path) == "flashdisk\\windows\\simsun_bak.ttc")
      std::cerr << "qzpkg build: warning: " << e.shown
                << ": the unit never installs this file (it only makes its folders)\n";

  std::int64_t offset = 0;
  for (Entry& e : files) {
    e.offset = offset;
    offset += e.length;
  }
  const std::size_t fileStart = entries.size();
  entries.insert(entries.end(), files.begin(), files.end());

  if (givenTotal && (*givenTotal < 0 || *givenTotal > INT32_MAX))
    return Fail("--total must be between 0 and 2147483647");
  const std::int64_t total = givenTotal.value_or(static_cast<std::int64_t>(entries.size()));
  if (total != static_cast<std::int64_t>(entries.size()))
    unitProblems.push_back((fromList ? o.list->string() + ": total " : std::string("--total ")) + std::to_string(total) + ": the unit carries out " +
                           std::to_string(entries.size()) + " entries, so its progress bar would " +
                           (total == 0 ? "stay empty" : "not match them") + " (qzpkg verify flags it)");
  if (!unitProblems.empty()) {
    for (const std::string& p : unitProblems)
      std::cerr << "qzpkg build: " << (o.force ? "warning: " : "") << p << '\n';
    if (!o.force) {
      std::cerr << "qzpkg build: " << unitProblems.size()
                << (unitProblems.size() == 1 ? " thing" : " things")
                << " the unit cannot carry out as asked, no package written (--force builds it all the same)\n";
      return tools::kProblem;
    }
  }

  std::string manifest;
  if (!ce::Utf16ToGbk(Manifest(entries, total), manifest) && problems.empty())
    problems.push_back("the manifest has characters code page 936 cannot hold");
  if (manifest.size() > kMaxManifest)
    problems.push_back("the manifest would be " + std::to_string(manifest.size()) +
                       " bytes; the unit reads at most 1000000 (fewer files per package)");
  const std::int64_t base = BaseOffset(static_cast<std::int64_t>(manifest.size()));
  for (std::size_t i = fileStart; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.length > kMaxPosition || base + e.offset > kMaxPosition) {
      problems.push_back(e.shown + ": its payload would lie at " + std::to_string(base + e.offset) +
                         " with " + std::to_string(e.length) +
                         " bytes; the unit computes positions in signed 32 bits (at most 2147483647)");
      break;
    }
  }
  if (!problems.empty()) {
    for (const std::string& p : problems) std::cerr << "qzpkg build: " << p << '\n';
    std::cerr << "qzpkg build: " << tools::Count(static_cast<std::int64_t>(problems.size()), "problem", "problems")
              << ", no package written\n";
    return tools::kProblem;
  }

  // Written beside the target and renamed when whole; messages name the
  // package, with the reason the system gives.
  tools::SafeFile out(o.output);
  if (!out.Open()) return Fail(out.Error());
  const auto abandon = [&](const std::string& what) { return Fail(what.empty() ? out.Error() : what); };

  std::vector<unsigned char> buffer(kCopyBuffer);
  // Filler, length word, filler, room for the manifest, filler: zeros,
  // scrambled like every other byte.
  std::fill(buffer.begin(), buffer.begin() + kManifestAt, 0);
  const auto length = static_cast<std::uint32_t>(manifest.size());
  unsigned char* word = buffer.data() + kLengthWordAt;
  for (int i = 0; i < 4; ++i) word[i] = static_cast<unsigned char>(length >> (8 * i));
  Scramble({buffer.data(), static_cast<std::size_t>(kManifestAt)}, o.scramble);
  if (!out.Write(buffer.data(), kManifestAt)) return abandon("");
  std::vector<unsigned char> room(manifest.size() + kPayloadGap, 0);
  Scramble(room, o.scramble);
  if (!out.Write(room.data(), room.size())) return abandon("");

  tools::Progress progress("qzpkg build", static_cast<std::uint64_t>(offset));
  for (std::size_t i = fileStart; i < entries.size(); ++i) {
    Entry& e = entries[i];
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(e.host.c_str(), "rb"));
    if (!in) return abandon(e.host.string() + ": cannot read: " + std::strerror(errno));
    WordSum sum;
    std::int64_t copied = 0;
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
      if (n == 0) break;
      copied += static_cast<std::int64_t>(n);
      if (copied > e.length) break;
      const std::span<unsigned char> chunk(buffer.data(), n);
      sum.Add(chunk);
      Scramble(chunk, o.scramble);
      if (!out.Write(chunk.data(), n)) return abandon("");
      progress.Add(n);
    }
    if (std::ferror(in.get())) return abandon(e.host.string() + ": cannot read: " + std::strerror(errno));
    if (copied != e.length) return abandon(e.host.string() + ": changed size while the package was built");
    e.sum = sum.Value();
  }

  std::string text;
  ce::Utf16ToGbk(Manifest(entries, total), text);
  if (text.size() != manifest.size()) return abandon("internal: the manifest changed length");
  Scramble({reinterpret_cast<unsigned char*>(text.data()), text.size()}, o.scramble);
  if (std::fseek(out.Stream(), kManifestAt, SEEK_SET) != 0)
    return abandon(o.output.string() + ": cannot write: " + std::strerror(errno));
  if (!out.Write(text.data(), text.size()) || !out.Commit()) return abandon("");
  progress.Done();
  std::cout << o.output.string() << ": " << tools::Count(static_cast<std::int64_t>(entries.size()), "entry", "entries")
            << " (" << tools::Count(static_cast<std::int64_t>(files.size()), "file", "files") << ", "
            << tools::HumanSize(static_cast<std::uint64_t>(offset)) << " of payload), manifest "
            << tools::HumanSize(manifest.size()) << ", TOTAL " << total << '\n';
  return tools::kOk;
}

tools::Command AddBuildCommand(CLI::App& app) {
  struct Given {
    BuildOptions build;
    std::string scramble, list;
    std::int64_t total = 0;
    CLI::Option *treeOpt = nullptr, *listOpt = nullptr, *totalOpt = nullptr, *scrambleOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* buildCmd = app.add_subcommand("build", "Build a package from a folder tree or a list");
  buildCmd->footer(std::string(
      "TREE mirrors the unit's file system: TREE/FlashDisk/APP/a.dll is installed as\n"
      "\\FlashDisk\\APP\\a.dll. One RQ group holds, in this order, the --delete and\n"
      "--delete-dir entries, the --mkdir entries and the tree's files (sorted by unit\n"
      "path). PATH is a unit path such as \\FlashDisk\\old.dll or FlashDisk/old.dll.\n"
      "Refused (exit code 1, no package written) when the unit could not carry an entry\n"
      "out: a unit path of 260 characters or more, or above 256 (the unit's message\n"
      "\"456094375230SXF\"), a name above 255, characters the unit refuses, a link that\n"
      "leaves TREE, --mkdir of a path the tree installs as a file, --total other than\n"
      "the entries counted. --force builds it all the same (for tests of failures).\n"
      "Top folders that are not the unit's (FlashDisk, DATA, Windows, the card) are\n"
      "warned about.\n\n") + kBuildListHelp +
      "A line that cannot be read, or a SOURCE that does not exist, is named by FILE:LINE\n"
      "(exit code 2); what the unit cannot carry out is refused as for a tree (exit 1).");
  BuildOptions& build = g->build;
  g->treeOpt = buildCmd->add_option("TREE", build.tree, "Folder tree to install")->type_name("TREE");
  g->listOpt = buildCmd->add_option("--list", g->list, "Build from a list of entries instead of a tree (below)")
                   ->type_name("FILE");
  buildCmd->add_option("-o,--output", build.output, "Package to write")->required()->type_name("QQ");
  CLI::Option* deleteOpt =
      buildCmd->add_option("--delete", build.deleteFiles, "File on the unit to delete")->type_name("PATH");
  CLI::Option* deleteDirOpt =
      buildCmd->add_option("--delete-dir", build.deleteFolders, "Folder on the unit to delete")->type_name("PATH");
  CLI::Option* mkdirOpt =
      buildCmd->add_option("--mkdir", build.makeFolders, "Folder on the unit to create")->type_name("PATH");
  g->totalOpt =
      buildCmd->add_option("--total", g->total, "Progress steps (default: the number of entries)")->type_name("N");
  g->scrambleOpt = buildCmd->add_option("--scramble", g->scramble, ScrambleHelp())->type_name("N");
  buildCmd->add_flag("--force", build.force,
                     "Build a package the unit cannot carry out all the same (for tests of failures)");
  // A list holds its deletes, folders and total itself: one place for them.
  g->listOpt->excludes(g->treeOpt);
  for (CLI::Option* entryOpt : {deleteOpt, deleteDirOpt, mkdirOpt, g->totalOpt}) g->listOpt->excludes(entryOpt);
  return {buildCmd, [g] {
            if (!*g->treeOpt && !*g->listOpt) {
              std::cerr << "qzpkg build: TREE or --list FILE is required; see 'qzpkg help build'\n";
              return tools::kUsage;
            }
            if (*g->listOpt) g->build.list = g->list;
            if (*g->totalOpt) g->build.total = g->total;
            const auto scramble =
                tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, false, "qzpkg build");
            if (!scramble) return tools::kUsage;
            g->build.scramble = scramble->value;
            return Build(g->build);
          }};
}

}  // namespace qzpkg
