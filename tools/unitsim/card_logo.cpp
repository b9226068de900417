// card_logo.cpp - a PNG made into the BMP the launcher reads (card_logo.h).
#include "card_logo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bootlogo/logo_storage.h"
#include "bootlogo/logo_update.h"

namespace unitsim {

namespace {

// Resource 17 of DSK9: holds one 800 x 480 picture in RGB565.
constexpr int kResourceWidth = 800;
constexpr int kResourceHeight = 480;
static_assert(kResourceWidth * kResourceHeight * 2 == LOGO_RESOURCE_SIZE);

std::string Dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// One source pixel's share of one output pixel along an axis.
struct Tap {
  int index;
  float weight;
};

// A tent filter as wide as one output pixel covers in the source (at least
// one source pixel): bilinear when a picture is enlarged, an average over
// the covered pixels when it is reduced.
std::vector<std::vector<Tap>> Taps(int from, int to) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  const double radius = std::max(1.0, scale);
  for (int i = 0; i < to; ++i) {
    const double center = (i + 0.5) * scale - 0.5;
    double sum = 0;
    std::vector<Tap>& t = taps[static_cast<size_t>(i)];
    for (int j = static_cast<int>(std::ceil(center - radius)); j <= static_cast<int>(std::floor(center + radius)); ++j) {
      const double w = 1 - std::abs(j - center) / radius;
      if (w <= 0) continue;
      t.push_back({std::clamp(j, 0, from - 1), static_cast<float>(w)});
      sum += w;
    }
    if (t.empty()) t.push_back({std::clamp(static_cast<int>(std::lround(center)), 0, from - 1), 1.0f});
    else
      for (Tap& tap : t) tap.weight = static_cast<float>(tap.weight / sum);
  }
  return taps;
}

std::uint8_t Byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The picture over black (alpha premultiplied), scaled to w x h: 8-bit RGB.
std::vector<std::uint8_t> OverBlackScaled(const RgbaImage& p, int w, int h) {
  const size_t sw = static_cast<size_t>(p.width), sh = static_cast<size_t>(p.height);
  std::vector<float> src(sw * sh * 3);
  for (size_t i = 0; i < sw * sh; ++i)
    for (size_t c = 0; c < 3; ++c)
      src[3 * i + c] = static_cast<float>(p.rgba[4 * i + c]) * static_cast<float>(p.rgba[4 * i + 3]) / 255.0f;
  std::vector<std::uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  if (w == p.width && h == p.height) {
    for (size_t i = 0; i < src.size(); ++i) out[i] = Byte(src[i]);
    return out;
  }
  // Rows first, then columns.
  const auto across = Taps(p.width, w), down = Taps(p.height, h);
  std::vector<float> rows(static_cast<size_t>(w) * sh * 3, 0.0f);
  for (size_t y = 0; y < sh; ++y)
    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
      float* o = &rows[(y * static_cast<size_t>(w) + x) * 3];
      for (const Tap& t : across[x]) {
        const float* s = &src[(y * sw + static_cast<size_t>(t.index)) * 3];
        for (int c = 0; c < 3; ++c) o[c] += t.weight * s[c];
      }
    }
  for (size_t y = 0; y < static_cast<size_t>(h); ++y)
    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
      float v[3] = {0, 0, 0};
      for (const Tap& t : down[y]) {
        const float* s = &rows[(static_cast<size_t>(t.index) * static_cast<size_t>(w) + x) * 3];
        for (int c = 0; c < 3; ++c) v[c] += t.weight * s[c];
      }
      for (int c = 0; c < 3; ++c) out[(y * static_cast<size_t>(w) + x) * 3 + static_cast<size_t>(c)] = Byte(v[c]);
    }
  return out;
}

void Put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A bottom-up BMP of `rgb` (width x height, top row first): 24-bit BGR, or
// 16-bit RGB565 with its three colour masks behind the info header (the
// masks are what tell the launcher's converter the words are RGB565).
std::string Bmp(const std::vector<std::uint8_t>& rgb, int width, int height, int bits) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t stride = (w * static_cast<size_t>(bits) / 8 + 3) & ~size_t{3};
  const size_t pixelsAt = bits == 16 ? 66 : 54;
  std::string s(pixelsAt + stride * h, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 2, static_cast<std::uint32_t>(s.size()));
  Put32(s, 10, static_cast<std::uint32_t>(pixelsAt));
  Put32(s, 14, 40);
  Put32(s, 18, static_cast<std::uint32_t>(width));
  Put32(s, 22, static_cast<std::uint32_t>(height));
  Put16(s, 26, 1);
  Put16(s, 28, static_cast<unsigned>(bits));
  Put32(s, 30, bits == 16 ? 3 : 0);  // BI_BITFIELDS, BI_RGB
  Put32(s, 34, static_cast<std::uint32_t>(stride * h));
  Put32(s, 38, 2835);  // 72 dots per inch
  Put32(s, 42, 2835);
  if (bits == 16) {
    Put32(s, 54, 0xF800);
    Put32(s, 58, 0x07E0);
    Put32(s, 62, 0x001F);
  }
  for (size_t y = 0; y < h; ++y) {
    char* row = s.data() + pixelsAt + (h - 1 - y) * stride;
    for (size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgb[(y * w + x) * 3];
      if (bits == 16) {
        // The nearest RGB565 colour.
        const unsigned r = (p[0] * 31u + 127) / 255, g = (p[1] * 63u + 127) / 255, b = (p[2] * 31u + 127) / 255;
        const unsigned v = r << 11 | g << 5 | b;
        row[2 * x] = static_cast<char>(v & 0xFF);
        row[2 * x + 1] = static_cast<char>(v >> 8);
      } else {
        row[3 * x] = static_cast<char>(p[2]);
        row[3 * x + 1] = static_cast<char>(p[1]);
        row[3 * x + 2] = static_cast<char>(p[0]);
      }
    }
  }
  return s;
}

}  // namespace

LogoTarget LogoTargetFor(int kind, int screenW, int screenH) {
  // The route is the launcher's own rule (LogoRouteOf); only kind 5's fixed
  // size (resource 17) and kind 2's missing storage are said here.
  LogoTarget t;
  const std::string screen = Dims(screenW, screenH);
  switch (LogoRouteOf(kind)) {
    case LOGO_ROUTE_FILE32:
      t = {screenW, screenH, 24, "BmpToRaw32, which takes exactly the screen's size and stores 0x00RRGGBB", ""};
      break;
    case LOGO_ROUTE_RAW16:
      if (kind == 5) {
        t = {kResourceWidth, kResourceHeight, LOGO_RAW_BPP,
             "BmpToRaw at 16 bits into resource 17 of DSK9:, which holds 800x480 RGB565", ""};
        if (screenW < kResourceWidth || screenH < kResourceHeight)
          t.warning = "the screen " + screen + " is smaller than the 800x480 that resource 17 holds: the launcher " +
                      "refuses every logo and shows \"UPDATE LOGO FAILED.\"";
        break;
      }
      t = {screenW, screenH, LOGO_RAW_BPP, "BmpToRaw at 16 bits, which stores RGB565", ""};
      if (kind == 2) t.converter += " (kind 2 then keeps it nowhere)";
      break;
    default:
      t = {screenW, screenH, 24, "none", ""};
      t.warning = "platform kind " + std::to_string(kind) +
                  " has no logo route: the launcher refuses every logo and shows \"UPDATE LOGO FAILED.\"";
      break;
  }
  return t;
}

ConvertedLogo ConvertLogo(const RgbaImage& picture, const LogoTarget& target) {
  const int tw = target.width, th = target.height;
  // Fit inside the target, proportions kept; the exact size stays as it is.
  int w = tw, h = th;
  const bool exact = picture.width == tw && picture.height == th;
  if (!exact) {
    const double scale = std::min(static_cast<double>(tw) / picture.width, static_cast<double>(th) / picture.height);
    w = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, tw);
    h = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, th);
  }
  const std::vector<std::uint8_t> scaled = OverBlackScaled(picture, w, h);
  std::vector<std::uint8_t> canvas(static_cast<size_t>(tw) * static_cast<size_t>(th) * 3, 0);
  const int left = (tw - w) / 2, top = (th - h) / 2;
  for (int y = 0; y < h; ++y)
    std::copy_n(&scaled[static_cast<size_t>(y) * static_cast<size_t>(w) * 3], static_cast<size_t>(w) * 3,
                &canvas[(static_cast<size_t>(y + top) * static_cast<size_t>(tw) + static_cast<size_t>(left)) * 3]);

  ConvertedLogo out;
  out.bmp = Bmp(canvas, tw, th, target.bits);
  out.said = Dims(picture.width, picture.height) + " " + picture.format + " to a " + Dims(tw, th) + " " +
             (target.bits == 16 ? "16-bit RGB565" : "24-bit") + " BMP";
  if (exact) {
    out.said += ", pixel for pixel";
  } else {
    if (w == picture.width && h == picture.height)
      out.said += ", kept at " + Dims(w, h);
    else
      out.said += std::string(", scaled ") + (w > picture.width ? "up" : "down") + " to " + Dims(w, h) +
                  " keeping its proportions";
    if (w < tw || h < th)
      out.said += std::string(", centred on black (bars ") +
                  (w < tw && h < th ? "all round" : w < tw ? "left and right" : "above and below") + ")";
  }
  if (picture.transparent) out.said += "; transparent pixels drawn over black";
  if (target.bits == 16) out.said += "; colours rounded to the nearest RGB565";
  return out;
}

}  // namespace unitsim
