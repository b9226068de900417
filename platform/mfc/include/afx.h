// afx.h - the base of the class library subset: CObject, CException, the
// string and the string array.
//
// The subset lives in namespace ce, beside the Windows functions it is built
// on. As on the device, where afx.h brings in windows.h, this header brings
// in the layer's Windows API (not ce/crt.h, whose names would clash with the
// host's C library under afxwin.h's "using namespace ce").
#pragma once

#include "ce/debug.h"
#include "ce/device.h"
#include "ce/errors.h"
#include "ce/files.h"
#include "ce/registry.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "ce/types.h"
#include "ce/window.h"

namespace ce {

class CObject {
 public:
  virtual ~CObject() = default;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// The class library throws its exceptions as pointers (throw new ...); the
// catcher calls Delete(). An exception that leaves a window message reaches
// CWinThread::ProcessWndProcException, which reports it with ReportError.
class CException : public CObject {
 public:
  explicit CException(BOOL autoDelete = TRUE) : m_bAutoDelete(autoDelete) {}
  void Delete() {
    if (m_bAutoDelete) delete this;
  }
  // The text for the user; FALSE when there is none.
  virtual BOOL GetErrorMessage(WCHAR* buffer, UINT maxCount, UINT* helpContext = nullptr) const;
  // Tells the user (the class library's error box, stop icon); returns the
  // box's result.
  virtual int ReportError(UINT type = 0x10 /* MB_ICONSTOP */, UINT messageId = 0) const;

 protected:
  BOOL m_bAutoDelete;  // Delete() frees the object
};

}  // namespace ce

#include "afxstr.h"
#include "afxcoll.h"
