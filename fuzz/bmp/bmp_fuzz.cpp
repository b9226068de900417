// bmp_fuzz.cpp - fuzz target of the BMP converters: any bytes as the BMP
// file, converted by BmpToRaw into 16, 24 and 32 bits per pixel and by
// BmpToRaw32.
//
// The converters run on a unit image of their own (a temporary folder,
// removed at exit) whose screen is 16 x 8, so that inputs of the screen's
// size, which BmpToRaw32 needs, stay small. Checks beyond the sanitizers:
// the result is one the converters give for a file that exists, and a
// converted raw file holds exactly width x height pixels (none when either
// is zero or less).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bootlogo/bmp_to_raw.h"
#include "core/image.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kScreenW = 16;
constexpr std::int64_t kScreenH = 8;

using qzfuzz::Require;

struct FuzzUnit {
  fs::path root;  // the unit image
  fs::path bmp;   // fs/Data/fuzz.bmp
  fs::path raw;   // fs/Data/fuzz.raw
  fs::path log;   // run/debug.log
  int devNull = -1;
};

FuzzUnit* gUnit = nullptr;

FuzzUnit& Unit() {
  if (gUnit) return *gUnit;
  gUnit = new FuzzUnit;
  gUnit->root = qzfuzz::ScratchImage("bmp");
  fs::create_directories(gUnit->root / "fs" / "Data");
  std::ofstream(gUnit->root / "unit.ini") << "[screen]\nwidth = " << kScreenW << "\nheight = " << kScreenH << "\n";
  gUnit->bmp = gUnit->root / "fs" / "Data" / "fuzz.bmp";
  gUnit->raw = gUnit->root / "fs" / "Data" / "fuzz.raw";
  gUnit->log = gUnit->root / "run" / "debug.log";
  gUnit->devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ce::host::SetUnitRoot(gUnit->root);
  return *gUnit;
}

std::int32_t Field32(const std::uint8_t* data, size_t size, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    if (at + i < size) v |= static_cast<std::uint32_t>(data[at + i]) << 8 * i;
  return static_cast<std::int32_t>(v);
}

// Raw bytes a conversion of this header must give.
std::uintmax_t ExpectedRawSize(const std::uint8_t* data, size_t size, std::uintmax_t pixelBytes) {
  const std::int64_t width = Field32(data, size, 18);
  const std::int64_t height = Field32(data, size, 22);
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::uintmax_t>(width * height) * pixelBytes;
}

void CheckConverted(int result, std::uintmax_t expected) {
  Require(result == 0 || result == 2 || result == 3 || result == 11);
  if (result == 0) Require(fs::file_size(gUnit->raw) == expected);
}

// BmpToRaw32 prints its refusals; keep them out of the fuzzer's output.
int QuietBmpToRaw32() {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  if (saved >= 0) ::dup2(gUnit->devNull, STDOUT_FILENO);
  const int result = BmpToRaw32("\\Data\\fuzz.bmp", "\\Data\\fuzz.raw");
  std::fflush(stdout);
  if (saved >= 0) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzUnit& unit = Unit();
  {
    std::ofstream out(unit.bmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(out.good());
  }
  for (int outBpp : {16, 24, 32}) {
    const int result = BmpToRaw(u"\\Data\\fuzz.bmp", u"\\Data\\fuzz.raw", outBpp);
    CheckConverted(result, ExpectedRawSize(data, size, static_cast<std::uintmax_t>(outBpp / 8)));
  }
  CheckConverted(QuietBmpToRaw32(), ExpectedRawSize(data, size, 4));
  std::error_code ec;
  fs::remove(unit.log, ec);  // the debug log would grow with every input
  return 0;
}
