// mfc/exception.cpp - CException.
#include "afx.h"
#include "afxwin.h"
#include "ce/debug.h"
#include "ce/text.h"
#include "ce/window.h"

namespace ce {

BOOL CException::GetErrorMessage(WCHAR* buffer, UINT maxCount, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  if (buffer && maxCount > 0) buffer[0] = 0;
  return FALSE;
}

// The class library's error box with the exception's text (a fixed text
// when it has none); returns the box's answer.
int CException::ReportError(UINT type, UINT messageId) const {
  WCHAR text[512];
  if (!GetErrorMessage(text, 512)) wcscpy(text, u"An unsupported operation was attempted.");
  return AfxMessageBox(text, type);
}

}  // namespace ce
