// win32/image_tag.cpp - the unit image's tag.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "win32/image_tag.h"

#include <string>

#include "core/image.h"

namespace ce::win32 {

std::uint32_t ImageTag() {
  std::wstring root = host::Image().root.wstring();
  std::uint32_t hash = 2166136261u;
  for (wchar_t c : root) {
    wchar_t lower = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    hash = (hash ^ static_cast<std::uint16_t>(lower)) * 16777619u;
  }
  return hash;
}

}  // namespace ce::win32
