// afxcmn.h - the class library's common controls: the progress bar.
//
// CProgressCtrl is a CWnd over a "msctls_progress32" control; bind it to a
// dialog's control with DDX_Control in DoDataExchange, or make one with
// Create. Each member sends the matching PBM_ message (ce/commctrl.h).
#pragma once

#include "afxwin.h"
#include "ce/commctrl.h"

namespace ce {

class CProgressCtrl : public CWnd {
 public:
  CProgressCtrl() = default;

  // A new bar as a child of `parent` (style: WS_CHILD | WS_VISIBLE, PBS_...).
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

  // 16-bit range (PBM_SETRANGE): as on the device, `upper` is a short, so a
  // total above 32767 must be cast; one above 65535 wraps.
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper) const;
  int GetPos() const;
  // Each returns the previous position.
  int SetPos(int pos);
  int OffsetPos(int delta);
  int StepIt();
  // Returns the previous step.
  int SetStep(int step);
};

}  // namespace ce
