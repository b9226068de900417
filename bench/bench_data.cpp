// bench_data.cpp - see bench_data.h.
#include "bench_data.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "ce/text.h"
#include "manifest_gen.h"
#include "markup/scramble.h"

namespace qzbench {

namespace fs = std::filesystem;

namespace {

// Deletes its folder tree when destroyed. An empty path, the state before a folder is assigned, is
// skipped, and the error_code overload keeps a failed removal from throwing out of the destructor.
struct TempRoot {
  fs::path path;
  ~TempRoot() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

}  // namespace

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const Document& DocumentOf(size_t bytes) {
  // Each size is built once; the unique_ptr keeps a returned reference valid while other sizes are
  // added. A build that throws leaves its slot null, so the next call starts over.
  static std::map<size_t, std::unique_ptr<Document>> made;
  static std::map<size_t, TempRoot> roots;
  auto& slot = made[bytes];
  if (slot) return *slot;
  auto d = std::make_unique<Document>();
  d->targetBytes = bytes;
  d->utf8 = MakeManifestUtf8(bytes);
  d->utf16 = ce::FromUtf8(d->utf8);
  d->gbk = ToGbk(d->utf8);
  std::string pattern = (fs::temp_directory_path() / "qzbench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  // mkdtemp has replaced the X's in pattern, so this is the real folder name; roots owns it from
  // here, before any file is written.
  roots[bytes].path = pattern;
  d->unitRoot = pattern;
  fs::create_directories(d->unitRoot / "fs");
  fs::create_directories(d->unitRoot / "run");
  WriteFile(d->unitRoot / "fs" / "QQ", MakePackageBytes(d->gbk, kPackageScramble));
  d->packageUnitPath = "\\QQ";
  slot = std::move(d);
  return *slot;
}

}  // namespace qzbench
