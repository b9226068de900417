// win32/image_tag.h - the tag that keeps the Windows objects of one unit
// image apart from another image's: named mutexes carry it in their names,
// the unit's top-level windows as a window property. Two images run side
// by side (two tests at once, on one Wine desktop) never see each other's
// objects; the programs of one image all see the same ones.
//
// May contain: declarations of the Windows backend, seen only by platform/win32/ and its own tests.
#pragma once

#include <cstdint>

namespace ce::win32 {

// FNV-1a of the image's folder, letter case folded. Throws host::ImageError
// when this process has no unit image.
std::uint32_t ImageTag();

}  // namespace ce::win32
