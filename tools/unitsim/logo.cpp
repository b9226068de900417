// logo.cpp - unitsim logo: shows the boot logo a unit stores, and converts a
// BMP the way a platform kind would, without booting a unit.
//
// Render: the simulated logo storage keeps what the launcher handed it in
// hw/ of the image (logo.bin, securestore_logo.bin, raw_logo.bin, dsk9.bin);
// this reads the file of the unit's platform kind and writes a PNG.
//
// Convert: the device's own converters run on a throw-away unit image with
// the BMP linked into its fs/, so the bytes are exactly what the unit would
// store. This path is kept lean (it is timed against ffmpeg): no pixel
// buffers, a hard link for the BMP and a rename for the result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bmp_to_raw.h"
#include "commands.h"
#include "host/image.h"
#include "logo_png.h"
#include "sim/profile.h"
#include "sim/resource_block.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

constexpr const char* kCmd = "unitsim logo: ";
constexpr std::uint64_t kBlockSize = 0x40000;  // the checksummed logo block of logo mode 3
constexpr int kResourceWidth = 800;            // resource 17 of DSK9: is always 800 x 480
constexpr int kResourceHeight = 480;

int Fail(int code, const std::string& what) {
  std::cerr << kCmd << what << "\n";
  return code;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The platform kind as the platform library finds it from the combine
// driver's text: upper-cased, the first 32 bytes up to a zero byte, later
// matches overriding earlier ones. Without an answer the kind is 255.
int ClassifyPlatform(const ce::sim::Profile& p) {
  if (!p.cbn1Present || !p.platformInfoOk) return 255;
  std::string text = p.platformText.substr(0, 32);
  text = text.substr(0, text.find('\0'));
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  int kind = 255;
  if (has("PA01")) kind = 0;
  else if (has("A4")) kind = 1;
  else if (has("A5")) kind = 2;
  if (has("PA02") || has("A6")) kind = 4;
  if (has("MT")) kind = 5;
  return kind;
}

bool ReadWhole(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0);
  out.resize(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(out.data()), size);
  return static_cast<bool>(in) || size == 0;
}

std::uint32_t Word32(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string Dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---- render: what the unit stores ---------------------------------------------------------

// Kinds 0 and 4: the plain 32-bit picture, or the checksummed block.
int RenderXrgb(const fs::path& file, int w, int h, RgbImage& image, std::string& what) {
  std::vector<std::uint8_t> data;
  if (!ReadWhole(file, data)) return Fail(kUsage, file.string() + ": cannot read");
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  image.width = w;
  image.height = h;
  image.rgb.assign(pixels * 3, 0);
  // Plain pixels come first: a screen of exactly 256 KiB of pixels would
  // otherwise read as a block (the launcher stores plain pixels by default).
  if (data.size() == pixels * 4) {
    ExpandXrgb32(data, pixels, image.rgb.data());
    what = "32-bit pixels (0x00RRGGBB)";
    return kOk;
  }
  if (data.size() == kBlockSize) {
    const size_t words = kBlockSize / 4 - 1;
    std::uint32_t sum = 0;
    for (size_t i = 0; i < words; ++i) sum += Word32(data, 4 * i);
    const bool ok = sum == Word32(data, kBlockSize - 4);
    const size_t shown = static_cast<size_t>(std::min<std::uint64_t>(pixels, words));
    ExpandXrgb32(data, shown, image.rgb.data());
    what = std::string("checksummed block, checksum ") + (ok ? "ok" : "bad");
    if (shown < pixels)
      what += "; it holds the first " + std::to_string(shown) + " of the " + std::to_string(pixels) +
              " pixels, the rest is drawn black";
    return kOk;
  }
  return Fail(kProblem, file.string() + ": " + std::to_string(data.size()) +
                            " bytes match neither the screen " + Dims(w, h) + " in 32-bit pixels (" +
                            std::to_string(pixels * 4) + " bytes) nor the checksummed block (" +
                            std::to_string(kBlockSize) + " bytes)");
}

int RenderRgb565(const fs::path& file, int w, int h, RgbImage& image) {
  std::vector<std::uint8_t> data;
  if (!ReadWhole(file, data)) return Fail(kUsage, file.string() + ": cannot read");
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (data.size() != pixels * 2)
    return Fail(kProblem, file.string() + ": " + std::to_string(data.size()) +
                              " bytes do not match the screen " + Dims(w, h) + " in RGB565 (" +
                              std::to_string(pixels * 2) + " bytes)");
  image.width = w;
  image.height = h;
  image.rgb.resize(pixels * 3);
  Expand565(data, pixels, image.rgb.data());
  return kOk;
}

int RenderResource(const fs::path& file, RgbImage& image) {
  std::vector<std::uint8_t> block;
  if (!ReadWhole(file, block)) return Fail(kUsage, file.string() + ": cannot read");
  if (block.size() != ce::sim::kResourceBlockSize)
    return Fail(kProblem, file.string() + ": " + std::to_string(block.size()) +
                              " bytes, not a resource block of " +
                              std::to_string(ce::sim::kResourceBlockSize));
  auto entry = ce::sim::FindResource(block, ce::sim::kLogoResourceId);
  if (!entry) return Fail(kProblem, file.string() + ": the resource chain has no logo (resource 17)");
  const std::uint64_t size = ce::sim::kLogoResourceSize;
  if (entry->capacity < size || entry->dataOffset > block.size() || block.size() - entry->dataOffset < size)
    return Fail(kProblem, file.string() + ": resource 17 at offset " + std::to_string(entry->dataOffset) +
                              " with capacity " + std::to_string(entry->capacity) + " cannot hold the " +
                              std::to_string(size) + "-byte logo");
  image.width = kResourceWidth;
  image.height = kResourceHeight;
  image.rgb.resize(static_cast<size_t>(kResourceWidth) * kResourceHeight * 3);
  Expand565(std::span(block).subspan(entry->dataOffset, size), size / 2, image.rgb.data());
  return kOk;
}

int Render(const LogoOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.dir / "fs", ec))
    return Fail(kProblem, o.dir.string() + ": not a unit image (no fs/ folder)");
  const ce::sim::Profile* profile = nullptr;
  try {
    ce::host::SetUnitRoot(fs::absolute(o.dir));
    profile = &ce::sim::GetProfile();
  } catch (const ce::host::ImageError& e) {
    return Fail(kProblem, e.what());
  }
  const int kind = o.kind ? *o.kind : ClassifyPlatform(*profile);
  const int w = profile->screenWidth, h = profile->screenHeight;
  const fs::path hw = o.dir / "hw";

  fs::path file;
  switch (kind) {
    case 0: file = hw / "logo.bin"; break;
    case 4: file = hw / "securestore_logo.bin"; break;
    case 1: file = hw / "raw_logo.bin"; break;
    case 5: file = hw / "dsk9.bin"; break;
    default:
      return Fail(kProblem, "platform kind " + std::to_string(kind) +
                                (kind == 2 ? " keeps no logo: nothing is stored"
                                           : " has no logo storage: nothing is stored"));
  }
  if (!fs::exists(file, ec))
    return Fail(kProblem, "platform kind " + std::to_string(kind) + ": nothing stored yet (" +
                              file.string() + " is missing)");

  RgbImage image;
  std::string what;
  int rc;
  if (kind == 0 || kind == 4) {
    rc = RenderXrgb(file, w, h, image, what);
  } else if (kind == 1) {
    rc = RenderRgb565(file, w, h, image);
    what = "RGB565";
  } else {
    rc = RenderResource(file, image);
    what = "resource 17, RGB565";
  }
  if (rc != kOk) return rc;
  if (std::string error = WritePng(o.out, image); !error.empty()) return Fail(kUsage, error);
  std::cout << "wrote " << o.out.string() << ": platform kind " << kind << ", "
            << Dims(image.width, image.height) << " from " << file.string() << " (" << what << ")\n";
  return kOk;
}

// ---- convert: what the unit would store ---------------------------------------------------

// A unit image in a fresh temporary folder, removed at the end.
class ScratchUnit {
 public:
  ~ScratchUnit() {
    if (!root_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }
  // Makes root, fs/, hw/, run/ and a unit.ini with the screen. "" or the error.
  std::string Make(int w, int h) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string pattern = (tmp / "unitsim-logo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return pattern + ": cannot make a temporary folder: " + std::strerror(errno);
    root_ = pattern;
    for (const char* sub : {"fs", "hw", "run"})
      if (::mkdir((root_ / sub).c_str(), 0755) != 0)
        return (root_ / sub).string() + ": " + std::strerror(errno);
    std::string ini = "[screen]\nwidth = " + std::to_string(w) + "\nheight = " + std::to_string(h) + "\n";
    int fd = ::open((root_ / "unit.ini").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, ini.data(), ini.size()) != static_cast<ssize_t>(ini.size())) {
      if (fd >= 0) ::close(fd);
      return (root_ / "unit.ini").string() + ": cannot write";
    }
    ::close(fd);
    return "";
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Standard output of this process sent to a file while the converter runs
// (BmpToRaw32 prints its messages there).
class CaptureStdout {
 public:
  explicit CaptureStdout(const fs::path& file) {
    std::fflush(stdout);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0) ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~CaptureStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

 private:
  int saved_ = -1;
};

const char* ResultName(int result) {
  switch (result) {
    case BMPRAW_NO_BMP: return "BMPRAW_NO_BMP: the BMP cannot be opened";
    case BMPRAW_NOT_BMP: return "BMPRAW_NOT_BMP: not a BMP file (no \"BM\" signature)";
    case BMPRAW_BAD_SIZE: return "BMPRAW_BAD_SIZE: the bitmap's size does not suit the screen";
    case BMPRAW_NO_RAW: return "BMPRAW_NO_RAW: the raw file cannot be created";
    case BMPRAW_BAD_DEPTH: return "BMPRAW_BAD_DEPTH: unsupported bit depth";
    case BMPRAW_NO_MEMORY: return "BMPRAW_NO_MEMORY: no working buffer";
    default: return "unknown result";
  }
}

// The messages a converter left: its debug-log lines (BmpToRaw) or what it
// printed (BmpToRaw32), one per line, control characters dropped.
std::vector<std::string> ConverterMessages(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  for (char c : ss.str()) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  for (std::string& l : lines) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    while (!l.empty() && l.front() == ' ') l.erase(l.begin());
  }
  return lines;
}

// Width and rows of a BMP as the converters read them (rows are |height|
// only when the height is positive: a top-down bitmap converts no row).
bool BmpDims(const fs::path& bmp, int& width, int& height) {
  std::uint8_t h[26];
  std::ifstream in(bmp, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  auto s32 = [&](int at) {
    return static_cast<std::int32_t>(h[at] | static_cast<std::uint32_t>(h[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(h[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(h[at + 3]) << 24);
  };
  width = s32(18);
  height = s32(22);
  return true;
}

int Convert(const LogoOptions& o) {
  int w = 0, h = 0;
  if (!ParseScreen(o.screen, w, h))
    return Fail(kUsage, "--screen \"" + o.screen + "\": expected WIDTHxHEIGHT, e.g. 800x480");
  const std::string ext = Lower(o.out.extension().string());
  if (ext != ".raw" && ext != ".png")
    return Fail(kUsage, "-o " + o.out.string() + ": the name must end in .raw or .png");
  if (!o.kind) return Fail(kUsage, "--bmp needs --kind K (the platform kind to convert for)");
  {
    int fd = ::open(o.bmp.c_str(), O_RDONLY);
    if (fd < 0) return Fail(kUsage, o.bmp.string() + ": cannot read: " + std::strerror(errno));
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder) return Fail(kUsage, o.bmp.string() + ": cannot read: a folder, not a file");
  }
  const int kind = *o.kind;
  bool xrgb;
  if (kind == 0 || kind == 4) xrgb = true;
  else if (kind == 1 || kind == 2 || kind == 5) xrgb = false;
  else return Fail(kProblem, "no logo route for kind " + std::to_string(kind));

  ScratchUnit unit;
  if (std::string error = unit.Make(w, h); !error.empty()) return Fail(kUsage, error);
  const fs::path bmpIn = unit.root() / "fs" / "in.bmp";
  const fs::path rawOut = unit.root() / "fs" / "out.raw";
  // The converter must read through the unit's file system; a hard link
  // costs nothing, a copy only when the BMP lies on another file system.
  if (::link(o.bmp.c_str(), bmpIn.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(o.bmp, bmpIn, ec);
    if (ec) return Fail(kUsage, o.bmp.string() + ": cannot read: " + ec.message());
  }
  ce::host::SetUnitRoot(unit.root());

  int result;
  const fs::path printed = unit.root() / "run" / "stdout.txt";
  if (xrgb) {
    CaptureStdout capture(printed);
    result = BmpToRaw32("\\in.bmp", "\\out.raw");
  } else {
    result = BmpToRaw(u"\\in.bmp", u"\\out.raw", 16);
  }
  if (result != BMPRAW_OK) {
    std::vector<std::string> messages =
        ConverterMessages(xrgb ? printed : unit.root() / "run" / "debug.log");
    std::string text = o.bmp.string() + ": " + (xrgb ? "BmpToRaw32" : "BmpToRaw") + " refused it for kind " +
                       std::to_string(kind) + " (screen " + Dims(w, h) + "): result " +
                       std::to_string(result) + " (" + ResultName(result) + ")";
    // The last message is the refusal; BmpToRaw's opening lines are progress.
    text += messages.empty() ? "\n  the converter wrote no message" : "\n  message: " + messages.back();
    int bw = 0, bh = 0;
    if (result == BMPRAW_BAD_SIZE && BmpDims(bmpIn, bw, bh))
      text += "\n  the bitmap is " + Dims(bw, bh) + "; kind " + std::to_string(kind) + " needs " +
              (xrgb ? "exactly" : "at most") + " the screen's size " + Dims(w, h);
    return Fail(kProblem, text);
  }

  std::error_code ec;
  if (ext == ".raw") {
    fs::rename(rawOut, o.out, ec);
    if (ec) {  // another file system: copy
      ec.clear();
      fs::copy_file(rawOut, o.out, fs::copy_options::overwrite_existing, ec);
      if (ec) return Fail(kUsage, o.out.string() + ": cannot write: " + ec.message());
    }
    return kOk;
  }

  std::vector<std::uint8_t> raw;
  if (!ReadWhole(rawOut, raw)) return Fail(kUsage, rawOut.string() + ": cannot read the converted picture");
  int bw = 0, bh = 0;
  BmpDims(unit.root() / "fs" / "in.bmp", bw, bh);
  const size_t bytesPerPixel = xrgb ? 4 : 2;
  if (bw <= 0 || raw.empty() || raw.size() % (static_cast<size_t>(bw) * bytesPerPixel) != 0)
    return Fail(kProblem, o.bmp.string() + ": the converter wrote " + std::to_string(raw.size()) +
                              " bytes, no picture of whole rows to draw");
  RgbImage image;
  image.width = bw;
  image.height = static_cast<int>(raw.size() / (static_cast<size_t>(bw) * bytesPerPixel));
  image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  const size_t pixels = raw.size() / bytesPerPixel;
  if (xrgb) ExpandXrgb32(raw, pixels, image.rgb.data());
  else Expand565(raw, pixels, image.rgb.data());
  if (std::string error = WritePng(o.out, image); !error.empty()) return Fail(kUsage, error);
  return kOk;
}

}  // namespace

int Logo(const LogoOptions& options) {
  if (!options.bmp.empty()) return Convert(options);
  if (options.out.empty() || Lower(options.out.extension().string()) != ".png")
    return Fail(kUsage, "-o " + options.out.string() + ": the rendered logo is a PNG (name ending in .png)");
  return Render(options);
}

}  // namespace unitsim
