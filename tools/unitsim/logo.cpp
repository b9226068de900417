// logo.cpp - unitsim logo: shows the boot logo a unit stores, and converts a
// BMP the way a platform kind would, without booting a unit.
//
// Render: the simulated logo storage keeps what the launcher handed it in
// hw/ of the image; stored_logo.cpp reads the file of the unit's platform
// kind and writes a PNG.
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
#include <memory>
#include <sstream>

#include "bootlogo/bmp_to_raw.h"
#include "common/cli.h"
#include "commands.h"
#include "core/image.h"
#include "logo_png.h"
#include "bootlogo/logo_update.h"
#include "sim/profile.h"
#include "stored_logo.h"

namespace fs = std::filesystem;

namespace unitsim {

namespace {

constexpr const char* kCmd = "unitsim logo: ";

int Fail(int code, const std::string& what) {
  std::cerr << kCmd << what << "\n";
  return code;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}


std::string Dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---- render: what the unit stores ---------------------------------------------------------

int Render(const LogoOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.dir / "fs", ec))
    return Fail(tools::kBrokenImage, o.dir.string() + ": not a unit image (no fs/ folder)");
  const ce::sim::Profile* profile = nullptr;
  try {
    ce::host::SetUnitRoot(fs::absolute(o.dir));
    profile = &ce::sim::GetProfile();
  } catch (const ce::host::ImageError& e) {
    return Fail(tools::kBrokenImage, e.what());
  }
  StoredLogo logo = DrawStoredLogo(o.dir, *profile, o.kind, o.out);
  switch (logo.status) {
    case StoredLogo::Status::kDrawn: break;
    case StoredLogo::Status::kIoError:
      return Fail(tools::kUsage, logo.what);
    default:
      return Fail(tools::kProblem, logo.what);
  }
  std::cout << "wrote " << o.out.string() << ": platform kind " << logo.kind << ", "
            << Dims(logo.width, logo.height) << " from " << logo.file.string() << " (" << logo.what << ")\n";
  return tools::kOk;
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
    return Fail(tools::kUsage, "--screen \"" + o.screen + "\": expected WIDTHxHEIGHT, e.g. 800x480");
  const std::string ext = Lower(o.out.extension().string());
  if (ext != ".raw" && ext != ".png")
    return Fail(tools::kUsage, "-o " + o.out.string() + ": the name must end in .raw or .png");
  if (!o.kind) return Fail(tools::kUsage, "--bmp needs --kind K (the platform kind to convert for)");
  {
    int fd = ::open(o.bmp.c_str(), O_RDONLY);
    if (fd < 0) return Fail(tools::kUsage, o.bmp.string() + ": cannot read: " + std::strerror(errno));
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder) return Fail(tools::kUsage, o.bmp.string() + ": cannot read: a folder, not a file");
  }
  const int kind = *o.kind;
  const int route = LogoRouteOf(kind);  // the launcher's own rule
  if (route == LOGO_ROUTE_NONE) return Fail(tools::kProblem, "no logo route for kind " + std::to_string(kind));
  const bool xrgb = route == LOGO_ROUTE_FILE32;

  ScratchUnit unit;
  if (std::string error = unit.Make(w, h); !error.empty()) return Fail(tools::kUsage, error);
  const fs::path bmpIn = unit.root() / "fs" / "in.bmp";
  const fs::path rawOut = unit.root() / "fs" / "out.raw";
  // The converter must read through the unit's file system; a hard link
  // costs nothing, a copy only when the BMP lies on another file system.
  if (::link(o.bmp.c_str(), bmpIn.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(o.bmp, bmpIn, ec);
    if (ec) return Fail(tools::kUsage, o.bmp.string() + ": cannot read: " + ec.message());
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
    return Fail(tools::kProblem, text);
  }

  std::error_code ec;
  if (ext == ".raw") {
    fs::rename(rawOut, o.out, ec);
    if (ec) {  // another file system: copy
      ec.clear();
      fs::copy_file(rawOut, o.out, fs::copy_options::overwrite_existing, ec);
      if (ec) return Fail(tools::kUsage, o.out.string() + ": cannot write: " + ec.message());
    }
    return tools::kOk;
  }

  std::vector<std::uint8_t> raw;
  if (!ReadWhole(rawOut, raw)) return Fail(tools::kUsage, rawOut.string() + ": cannot read the converted picture");
  int bw = 0, bh = 0;
  BmpDims(unit.root() / "fs" / "in.bmp", bw, bh);
  const size_t bytesPerPixel = xrgb ? 4 : 2;
  if (bw <= 0 || raw.empty() || raw.size() % (static_cast<size_t>(bw) * bytesPerPixel) != 0)
    return Fail(tools::kProblem, o.bmp.string() + ": the converter wrote " + std::to_string(raw.size()) +
                                     " bytes, no picture of whole rows to draw");
  RgbImage image;
  image.width = bw;
  image.height = static_cast<int>(raw.size() / (static_cast<size_t>(bw) * bytesPerPixel));
  image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  const size_t pixels = raw.size() / bytesPerPixel;
  if (xrgb) ExpandXrgb32(raw, pixels, image.rgb.data());
  else Expand565(raw, pixels, image.rgb.data());
  if (std::string error = WritePng(o.out, image); !error.empty()) return Fail(tools::kUsage, error);
  return tools::kOk;
}

}  // namespace

int Logo(const LogoOptions& options) {
  if (!options.bmp.empty()) return Convert(options);
  if (options.out.empty() || Lower(options.out.extension().string()) != ".png")
    return Fail(tools::kUsage, "-o " + options.out.string() + ": the rendered logo is a PNG (name ending in .png)");
  return Render(options);
}

tools::Command AddLogoCommand(CLI::App& app) {
  struct Given {
    LogoOptions logo;
    std::string dir, bmp, out;
    int kind = 0;
    CLI::Option *dirOpt = nullptr, *bmpOpt = nullptr, *kindOpt = nullptr;
  };
  const auto g = std::make_shared<Given>();
  CLI::App* logoCmd =
      app.add_subcommand("logo", "Render the boot logo an image stores, or convert a BMP as a platform kind would");
  logoCmd->footer(
      "unitsim logo DIR -o logo.png [--kind K]\n"
      "  Draws the logo the unit's hardware stores (hw/logo.bin, hw/securestore_logo.bin,\n"
      "  hw/raw_logo.bin or resource 17 of hw/dsk9.bin, by the platform kind of unit.ini\n"
      "  or --kind) as a PNG of the screen's size.\n"
      "unitsim logo --bmp FILE --kind K [--screen WxH] -o OUT.raw|OUT.png\n"
      "  Converts a BMP as that kind's logo update would: kinds 0 and 4 to 0x00RRGGBB\n"
      "  (BmpToRaw32, exactly the screen's size), kinds 1, 2 and 5 to RGB565 (BmpToRaw,\n"
      "  at most the screen's size). .raw: the converter's bytes; .png: drawn.\n"
      "Exit codes: 0 done, 1 nothing stored, a stored file of the wrong size, or the\n"
      "converter refused the BMP; 2 bad usage or a file that cannot be read or written.");
  g->dirOpt = logoCmd->add_option("DIR", g->dir, "Folder of the image (render)")->type_name("DIR");
  g->bmpOpt = logoCmd->add_option("--bmp", g->bmp, "BMP file to convert")->type_name("FILE");
  g->kindOpt = logoCmd->add_option("--kind", g->kind, "Platform kind (0, 1, 2, 4, 5; 255 unknown)")
                   ->type_name("K")
                   ->check(CLI::Range(0, 255));
  CLI::Option* screenOpt =
      logoCmd->add_option("--screen", g->logo.screen, "Screen size for --bmp (default 800x480)")->type_name("WxH");
  logoCmd->add_option("-o", g->out, "Output file: .png, or .raw with --bmp")->required()->type_name("FILE");
  g->dirOpt->excludes(g->bmpOpt);
  screenOpt->needs(g->bmpOpt);
  return {logoCmd, [g] {
            if (!*g->dirOpt && !*g->bmpOpt) {
              std::cerr << "unitsim logo: give the image folder DIR, or --bmp FILE to convert\n";
              return tools::kUsage;
            }
            LogoOptions& logo = g->logo;
            logo.dir = g->dir;
            logo.bmp = g->bmp;
            logo.out = g->out;
            if (*g->kindOpt) logo.kind = g->kind;
            return Logo(logo);
          }};
}

}  // namespace unitsim
