// afxwin.h - the class library's windows, dialogs and application.
//
// Message maps are modelled by virtual handlers: CWnd::WindowProc routes each
// message to its handler (WM_TIMER to OnTimer, WM_COMMAND to OnCommand, which
// sends IDOK and IDCANCEL on to OnOK and OnCancel, WM_INITDIALOG to
// OnInitDialog, ...). A class overrides exactly the handlers its message map
// would list; every other message keeps the base's handling. The map macros
// below are kept so a class still states its map, and each ON_WM_ entry is
// checked at compile time against an override in that class:
//
//   class CLauncherDlg : public CDialog { ... afx_msg void OnTimer(UINT_PTR id) override;
//                                          DECLARE_MESSAGE_MAP() };
//   BEGIN_MESSAGE_MAP(CLauncherDlg, CDialog)
//     ON_WM_TIMER()
//   END_MESSAGE_MAP()
//
// The program's entry (main, in the library) starts the unit, then runs the
// one CWinApp object's InitInstance, Run and ExitInstance.
#pragma once

#include <type_traits>

#include "afx.h"
#include "ce/thread.h"
#include "ce/window.h"

namespace ce {

class CWnd;
class CDialog;
class CWinThread;
class CWinApp;
class CDataExchange;

class CCmdTarget : public CObject {};

// ---- CWnd: a C++ object over a window handle ------------------------------------
class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;  // the window, NULL before creation and after destruction

  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  // Destroys the window if it still exists.
  ~CWnd() override;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return GetSafeHwnd(); }

  // The permanent object of `hwnd` when there is one, else a temporary
  // wrapper that lives until the thread's message loop next goes idle.
  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromHandlePermanent(HWND hwnd);
  // Binds this object to a window: messages reach WindowProc from then on.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  BOOL Attach(HWND hwnd);  // binds without routing messages
  HWND Detach();

  BOOL ShowWindow(int cmdShow);
  BOOL IsWindowVisible() const;
  void SetWindowText(const WCHAR* text);
  int GetWindowText(WCHAR* buffer, int maxCount) const;
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const;
  void SetDlgItemText(int id, const WCHAR* text);
  CWnd* GetParent() const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  HICON SetIcon(HICON icon, BOOL bigIcon);
  HICON GetIcon(BOOL bigIcon) const;
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
  void UpdateWindow();
  void GetWindowRect(LPRECT rect) const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  // Centres the window on `alternateOwner`, or on its parent, or on the screen.
  void CenterWindow(CWnd* alternateOwner = nullptr);
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  // A message box owned by this window; caption NULL: the application's name.
  int MessageBox(const WCHAR* text, const WCHAR* caption = nullptr, UINT type = MB_OK);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual BOOL DestroyWindow();

  // Data exchange with the controls (DDX_Control binds control objects).
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* dx) {}

  // ---- message handling ----
  // Routes a message to its handler (OnWndMsg) or to DefWindowProc.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // The handling the window had before this object: for a dialog, the
  // default dialog handling.
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* msg);
  // The message being handled on this thread.
  static const MSG* GetCurrentMessage();

 protected:
  // Handlers (the message map). Each default passes the message on.
  virtual BOOL OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void OnTimer(UINT_PTR id);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);  // TRUE when handled
  virtual void OnClose();
  virtual void OnPaint();
  virtual void OnDestroy();
  virtual void OnNcDestroy();
  // Called after the window is gone; the object may delete itself here.
  virtual void PostNcDestroy() {}
  // Passes the current message to DefWindowProc.
  LRESULT Default();

  WNDPROC m_pfnSuper = nullptr;  // the window's procedure before SubclassWindow

  friend LRESULT AfxCallWndProc(CWnd* wnd, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  friend INT_PTR AfxDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

// Calls wnd->WindowProc with the current message set, catching the class
// library's exceptions (they go to ProcessWndProcException).
LRESULT AfxCallWndProc(CWnd* wnd, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The window procedure of every window bound to a CWnd.
LRESULT AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The dialog procedure of CDialog: binds the object on WM_INITDIALOG.
INT_PTR AfxDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- data exchange ----------------------------------------------------------------
class CDataExchange {
 public:
  CDataExchange(CWnd* dlgWnd, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlgWnd) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
  CWnd* m_pDlgWnd;          // the dialog
};

// Binds `control` to the dialog's control `id` (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);

// ---- CDialog -----------------------------------------------------------------------
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CDialog(const WCHAR* templateName, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the dialog, runs the modal loop until EndDialog, hides and
  // destroys it. Returns the EndDialog result, -1 when the dialog cannot be
  // created (or the loop met WM_QUIT, which is posted again).
  virtual INT_PTR DoModal();
  // Modeless: creates the dialog and returns; DestroyWindow ends it.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Ends the modal loop with `result`.
  void EndDialog(int result);

  virtual BOOL OnInitDialog();  // base: data exchange; returns TRUE
  // Enter and Escape become IDOK and IDCANCEL (IsDialogMessage).
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  CDialog();
  virtual void OnOK();      // UpdateData, then EndDialog(IDOK)
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  BOOL OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // The modal loop: pumps messages, shows the dialog when the queue first
  // goes idle, ends when EndDialog is called. Returns m_nModalResult.
  int RunModalLoop();
  BOOL ContinueModal() const { return m_bContinueModal; }
  void EndModalLoop(int result);

  UINT m_nIDHelp = 0;                        // the template id (0 for a named one)
  const WCHAR* m_lpszTemplateName = nullptr; // the template: MAKEINTRESOURCE(id) or a name
  CWnd* m_pParentWnd = nullptr;              // the owner given to the constructor
  int m_nModalResult = -1;                   // the EndDialog result
  BOOL m_bContinueModal = FALSE;             // the modal loop goes on
};

// ---- CWinThread and CWinApp -------------------------------------------------------
class CWinThread : public CCmdTarget {
 public:
  CWinThread();
  ~CWinThread() override;

  CWnd* m_pMainWnd = nullptr;  // the main window; its destruction ends the loop
  BOOL m_bAutoDelete = TRUE;   // worker threads: delete the object at the end
  MSG m_msgCur{};              // the message being handled by Run
  HANDLE m_hThread = nullptr;  // worker threads: the thread (closed by the destructor)
  DWORD m_nThreadID = 0;       // worker threads: its id

  // Worker threads (AfxBeginThread).
  DWORD ResumeThread();
  BOOL SetThreadPriority(int priority);
  int GetThreadPriority();

  virtual BOOL InitInstance();  // base: TRUE
  // The message loop: runs until WM_QUIT, then returns ExitInstance().
  virtual int Run();
  virtual int ExitInstance();   // base: the WM_QUIT exit code (0 when none)
  virtual BOOL OnIdle(LONG count);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL PumpMessage();   // one message; FALSE on WM_QUIT
  // An exception of the class library that left a window message: reports
  // it (CException::ReportError) and goes on.
  virtual LRESULT ProcessWndProcException(CException* e, const MSG* msg);
  CWnd* GetMainWnd() { return m_pMainWnd; }
};

class CWinApp : public CWinThread {
 public:
  // The one application object registers itself. No name: the program
  // file's name without extension.
  explicit CWinApp(const WCHAR* appName = nullptr);
  ~CWinApp() override;

  const WCHAR* m_pszAppName = nullptr;      // the caption of the class library's boxes
  const WCHAR* m_pszExeName = nullptr;      // the program file's name without extension
  const WCHAR* m_pszRegistryKey = nullptr;  // SetRegistryKey's key (nothing is stored)
  HINSTANCE m_hInstance = nullptr;          // the program's module

  int Run() override;  // quits at once when there is no main window
  // Records the key for per-user settings; reads and writes nothing.
  void SetRegistryKey(const WCHAR* key);
  HICON LoadIcon(UINT id) const;
  HICON LoadIcon(const WCHAR* name) const;
  // AfxMessageBox's box: caption m_pszAppName, owned by the main window.
  virtual int DoMessageBox(const WCHAR* prompt, UINT type, UINT helpId);

  // Called by the program's entry before InitInstance: names the application.
  void AfxInit(const WCHAR* exeName);

 private:
  CString appName_;      // storage of m_pszAppName
  CString exeName_;      // storage of m_pszExeName
  CString registryKey_;  // storage of m_pszRegistryKey
};

CWinApp* AfxGetApp();
// The calling thread's object: a worker's own (AfxBeginThread), else the
// application.
CWinThread* AfxGetThread();
// Binds `thread` as the calling thread's object (AfxBeginThread's workers).
void AfxSetThread(CWinThread* thread);

CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
const WCHAR* AfxGetAppName();
void AfxPostQuitMessage(int exitCode);
// The class library's message box: the application's name as caption, the
// main window as owner, and an icon when `type` names none (exclamation for
// OK and OK/Cancel, question for Yes/No and Yes/No/Cancel).
int AfxMessageBox(const WCHAR* text, UINT type = MB_OK, UINT helpId = 0);
// Frees the thread's temporary CWnd wrappers (the message loops call it
// when they go idle).
void AfxDeleteTempMaps();

// ---- worker threads (mfc/thread.cpp) ---------------------------------------------
using AFX_THREADPROC = UINT (*)(LPVOID param);
// Starts proc(param) on a new thread, as the class library does: the
// thread is made suspended, given `priority` (THREAD_PRIORITY_*, 0..7) and
// resumed unless `flags` holds CREATE_SUSPENDED (then ResumeThread starts
// it). `stackSize` is left to the host. The CWinThread deletes itself when
// the thread ends if m_bAutoDelete is still TRUE then; to keep it (and wait
// on m_hThread), start suspended and clear m_bAutoDelete first. In the
// worker, AfxGetThread() is its CWinThread; AfxMessageBox works there (the
// box is modal on the worker while the other threads go on). A class
// library exception that leaves `proc` is reported (ReportError) and ends
// the thread. NULL with ERROR_INVALID_PARAMETER for no procedure or a
// priority outside 0..7, ERROR_NOT_ENOUGH_MEMORY when no thread can be made.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES sa = nullptr);

}  // namespace ce

// ---- message maps ---------------------------------------------------------------------
// See the top of this file: the map states the handlers, the virtual
// overrides do the work, and each entry checks that its override exists.
#define afx_msg
#define DECLARE_MESSAGE_MAP() \
 protected:                   \
  [[maybe_unused]] static void AfxCheckMessageMap();
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                 \
  void theClass::AfxCheckMessageMap() {                                        \
    using ThisClass [[maybe_unused]] = theClass;                               \
    static_assert(std::is_base_of_v<baseClass, theClass>, "wrong base class");
#define END_MESSAGE_MAP() }
#define AFX_CHECK_HANDLER(fn, type)                                              \
  static_assert(std::is_same_v<decltype(&ThisClass::fn), type>,                  \
                #fn " must be overridden in this class for its message map entry");
#define ON_WM_TIMER() AFX_CHECK_HANDLER(OnTimer, void (ThisClass::*)(::ce::UINT_PTR))
#define ON_WM_CLOSE() AFX_CHECK_HANDLER(OnClose, void (ThisClass::*)())
#define ON_WM_PAINT() AFX_CHECK_HANDLER(OnPaint, void (ThisClass::*)())
#define ON_WM_DESTROY() AFX_CHECK_HANDLER(OnDestroy, void (ThisClass::*)())

// Device code sees the class library and the Windows names without a
// qualifier, as it does on the device after #include <afxwin.h>.
using namespace ce;
