// extract.cpp - `qzpkg extract`: writes every payload file of a package under
// a host folder by its unit path, and checks each against its HJY.
//
// The manifest is read as the unit reads it: children of "RQ" groups with
// CLASS "FILE", FILE_FLAG 1 and DELETE other than 1 are the files; "d:\ROOT\"
// becomes "\". A path that could leave the folder (".", "..", a drive, a
// link already in the folder) is refused, never followed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ce/text.h"
#include "commands.h"
#include "markup/xml_document.h"
#include "package_format.h"

namespace qzpkg {

namespace fs = std::filesystem;

namespace {

std::u16string_view View(const ce::CString& s) {
  return {s.GetString(), static_cast<std::size_t>(s.GetLength())};
}

std::u16string ReplacePrefix(std::u16string_view path) {
  const std::u16string_view prefix = u"d:\\ROOT\\";
  std::u16string out;
  for (std::size_t i = 0; i < path.size();) {
    if (path.substr(i, prefix.size()) == prefix) {
      out += u'\\';
      i += prefix.size();
    } else {
      out += path[i++];
    }
  }
  return out;
}

// The host path under `dir` for a unit path, or "" with `problem` set.
fs::path HostPath(const fs::path& dir, std::u16string_view unitPath, std::string& problem) {
  fs::path out = dir;
  std::u16string part;
  bool any = false;
  for (std::size_t i = 0; i <= unitPath.size(); ++i) {
    if (i < unitPath.size() && unitPath[i] != u'\\' && unitPath[i] != u'/') {
      part += unitPath[i];
      continue;
    }
    if (part.empty()) continue;
    problem = NameProblem(part);
    if (!problem.empty()) return {};
    out /= ce::ToUtf8(part);
    if (fs::is_symlink(out)) {
      problem = "a link in the way (" + out.string() + ")";
      return {};
    }
    any = true;
    part.clear();
  }
  if (!any) problem = "names no file";
  return any ? out : fs::path{};
}

}  // namespace

int Extract(const ExtractOptions& o) {
  const ManifestSlice slice = ReadManifest(o.package, o.scramble);
  const std::string name = o.package.string();
  if (!slice.error.empty()) {
    std::cerr << "qzpkg extract: " << slice.error << '\n';
    return slice.ioError ? kUsage : kProblem;
  }
  XmlDocument doc;
  const std::u16string text = ce::GbkToUtf16(slice.text);
  if (!doc.SetText(ce::CString(std::u16string_view(text))) || !doc.StructureOk()) {
    std::cerr << "qzpkg extract: " << name << ": the manifest is not well formed: "
              << ce::ToUtf8(View(doc.GetResultMessage())) << '\n';
    return kProblem;
  }
  std::error_code ec;
  fs::create_directories(o.dir, ec);
  if (!fs::is_directory(o.dir)) {
    std::cerr << "qzpkg extract: " << o.dir.string() << ": cannot make the folder\n";
    return kUsage;
  }
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(o.package.c_str(), "rb"));
  if (!in) {
    std::cerr << "qzpkg extract: " << name << ": cannot open: " << std::strerror(errno) << '\n';
    return kUsage;
  }
  const std::int64_t packageSize = static_cast<std::int64_t>(fs::file_size(o.package, ec));
  const std::int64_t base = BaseOffset(slice.length);

  std::vector<unsigned char> buffer(kCopyBuffer);
  int problems = 0, written = 0;
  const auto problem = [&](const std::u16string& path, const std::string& what) {
    std::cerr << "qzpkg extract: " << ce::ToUtf8(path) << ": " << what << '\n';
    ++problems;
  };
  // Walked as the unit walks it: the root's children, then each RQ group's.
  while (doc.SeekChild(nullptr)) {
    doc.EnterElement();
    if (View(doc.CurrentAttribute(u"NAME")) != u"RQ") {
      doc.LeaveElement();
      continue;
    }
    XmlDocument group(doc);
    doc.LeaveElement();
    while (group.SeekChild(nullptr)) {
      group.EnterElement();
      const auto attr = [&](const char16_t* a) { return group.CurrentAttribute(a); };
      struct Leave {
        XmlDocument& d;
        ~Leave() { d.LeaveElement(); }
      } leave{group};
      if (View(attr(u"CLASS")) != u"FILE" || ParseDecimal(View(attr(u"FILE_FLAG"))) != 1 ||
          ParseDecimal(View(attr(u"DELETE"))) == 1)
        continue;
      const std::u16string unitPath = ReplacePrefix(View(attr(u"FILE_PATH")));
      const std::int64_t len = ParseDecimal(View(attr(u"LEN")));
      const std::int64_t offset = ParseDecimal(View(attr(u"OFFSET")));
      const std::uint32_t expected = ParseHex32(View(attr(u"HJY")));
      std::string why;
      const fs::path target = HostPath(o.dir, unitPath, why);
      if (target.empty()) {
        problem(unitPath, "refused: " + why);
        continue;
      }
      if (len < 0 || offset < 0 || base + offset > kMaxPosition) {
        problem(unitPath, "LEN " + std::to_string(len) + " or OFFSET " + std::to_string(offset) + " out of range");
        continue;
      }
      if (base + offset + len > packageSize) {
        problem(unitPath, "payload at " + std::to_string(base + offset) + " with " + std::to_string(len) +
                              " bytes runs past the end of the package (" + std::to_string(packageSize) + " bytes)");
        continue;
      }
      fs::create_directories(target.parent_path(), ec);
      std::unique_ptr<std::FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
      if (!out) {
        std::cerr << "qzpkg extract: " << target.string() << ": cannot write: " << std::strerror(errno) << '\n';
        return kUsage;
      }
      if (std::fseek(in.get(), static_cast<long>(base + offset), SEEK_SET) != 0) {
        std::cerr << "qzpkg extract: " << name << ": seek failed\n";
        return kUsage;
      }
      WordSum sum;
      for (std::int64_t left = len; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyBuffer));
        const std::size_t n = std::fread(buffer.data(), 1, want, in.get());
        if (n != want) {
          std::cerr << "qzpkg extract: " << name << ": read failed\n";
          return kUsage;
        }
        const std::span<unsigned char> chunk(buffer.data(), n);
        Unscramble(chunk, o.scramble);
        sum.Add(chunk);
        if (std::fwrite(chunk.data(), 1, n, out.get()) != n) {
          std::cerr << "qzpkg extract: " << target.string() << ": write failed\n";
          return kUsage;
        }
        left -= static_cast<std::int64_t>(n);
      }
      if (std::fclose(out.release()) != 0) {
        std::cerr << "qzpkg extract: " << target.string() << ": write failed\n";
        return kUsage;
      }
      ++written;
      if (sum.Value() != expected) {
        char text[96];
        std::snprintf(text, sizeof text, "checksum mismatch: HJY %x in the manifest, the payload sums to %x",
                      expected, sum.Value());
        problem(unitPath, text);
      }
    }
  }
  std::cout << written << " files written to " << o.dir.string();
  if (problems != 0) std::cout << ", " << problems << " problem(s)";
  std::cout << '\n';
  return problems == 0 ? kOk : kProblem;
}

}  // namespace qzpkg
