// commands.h - the subcommands of unitsim. Each returns the exit code:
// 0 done, 1 a problem with the unit image, 2 bad usage or an I/O error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace unitsim {

inline constexpr int kOk = 0;
inline constexpr int kProblem = 1;
inline constexpr int kUsage = 2;

struct InitOptions {
  std::filesystem::path dir;            // the image folder to make
  std::optional<std::string> platform;  // platform text of CBN1:
  std::optional<std::string> screen;    // "WxH"
  std::string cardFolder = "Storage Card";
  bool force = false;                   // write into a folder that is not empty
};

int Init(const InitOptions& options);

// "800x480" -> width and height within the profile's limits (init.cpp).
bool ParseScreen(std::string_view text, int& width, int& height);
int Check(const std::filesystem::path& dir);

// Lays out hw/dsk9.bin of an image: the chain text given, or the image's
// unit.ini dsk9_chain.
int Dsk9(const std::filesystem::path& dir, const std::optional<std::string>& chain);

struct LogoOptions {
  std::filesystem::path dir;   // render: the unit image ("" with --bmp)
  std::filesystem::path bmp;   // convert: the BMP on the host ("" to render)
  std::optional<int> kind;     // platform kind; render: default from unit.ini
  std::string screen = "800x480";  // convert: the screen, "WxH"
  std::filesystem::path out;   // .png, or .raw when converting
};

// Renders the logo an image stores as a PNG, or converts a BMP as a
// platform kind would (logo.cpp).
int Logo(const LogoOptions& options);

}  // namespace unitsim
