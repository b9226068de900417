// mfc/progressctrl.cpp - CProgressCtrl: the progress bar's messages.
#include "afxcmn.h"

namespace ce {

namespace {

// Drives a progress bar purely by messages: the control holds the range, position and step, and
// the object caches none of them. Create makes the window and binds it to the object; the other
// methods then send to m_hWnd, so they need a bound window first.
LRESULT Send(HWND h, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
  return ::ce::SendMessageW(h, msg, wParam, lParam);
}

}  // namespace

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  HWND h = ::ce::CreateWindowExW(0, PROGRESS_CLASSW, nullptr, style, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, parent ? parent->GetSafeHwnd() : nullptr,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), AfxGetInstanceHandle(), nullptr);
  if (!h) return FALSE;
  // Binding fails when the object already holds a window. The new one is then destroyed, since no
  // object would be left to own it.
  if (!SubclassWindow(h)) {
    ::ce::DestroyWindow(h);
    return FALSE;
  }
  return TRUE;
}

void CProgressCtrl::SetRange(short lower, short upper) {
  // Each bound keeps its low 16 bits, the lower one in the low word: 0 and 100 travel as
  // 0x00640000.
  Send(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper)));
}

void CProgressCtrl::SetRange32(int lower, int upper) {
  Send(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
  PBRANGE range{0, 0};
  // TRUE only selects which limit the message returns; that result is ignored, because both limits
  // arrive in `range`.
  Send(m_hWnd, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  lower = range.iLow;
  upper = range.iHigh;
}

int CProgressCtrl::GetPos() const { return static_cast<int>(Send(m_hWnd, PBM_GETPOS)); }
int CProgressCtrl::SetPos(int pos) { return static_cast<int>(Send(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(pos))); }
int CProgressCtrl::OffsetPos(int delta) {
  return static_cast<int>(Send(m_hWnd, PBM_DELTAPOS, static_cast<WPARAM>(delta)));
}
int CProgressCtrl::StepIt() { return static_cast<int>(Send(m_hWnd, PBM_STEPIT)); }
int CProgressCtrl::SetStep(int step) { return static_cast<int>(Send(m_hWnd, PBM_SETSTEP, static_cast<WPARAM>(step))); }

}  // namespace ce
