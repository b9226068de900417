// ce/commctrl.h - the common controls the programs use: the progress bar.
//
// The class "msctls_progress32" is built in (no InitCommonControls needed).
// A new bar has the range 0..100, the position 0 and the step 10. The
// position always lies inside the range: a position set outside it, or left
// outside by a new range, is moved to the nearer end.
#pragma once

#include "ce/types.h"
#include "ce/window.h"

namespace ce {

inline constexpr const WCHAR* PROGRESS_CLASSW = u"msctls_progress32";
inline constexpr const WCHAR* PROGRESS_CLASS = PROGRESS_CLASSW;

// Messages of the progress bar.
// PBM_SETRANGE: lParam's low word is the minimum, its high word the maximum,
// both 16-bit unsigned (a maximum above 65535 has wrapped before it gets
// here); returns the previous range packed the same way.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
// PBM_SETPOS: wParam the new position; returns the previous one.
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
// PBM_DELTAPOS: wParam added to the position; returns the previous one.
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
// PBM_SETSTEP: wParam the new step; returns the previous one.
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
// PBM_STEPIT: adds the step; past the maximum the bar starts over from the
// minimum (wrapping by the range's width). Returns the previous position.
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
// PBM_SETRANGE32: wParam the minimum, lParam the maximum (32-bit); returns
// the previous range packed as PBM_SETRANGE does (low 16 bits of each).
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
// PBM_GETRANGE: wParam TRUE returns the minimum, FALSE the maximum; lParam
// may point to a PBRANGE that receives both.
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
// PBM_GETPOS: returns the position.
inline constexpr UINT PBM_GETPOS = WM_USER + 8;

struct PBRANGE {
  int iLow;   // minimum
  int iHigh;  // maximum
};
using PPBRANGE = PBRANGE*;

}  // namespace ce
