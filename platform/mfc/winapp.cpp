// mfc/winapp.cpp - CWinThread, CWinApp and the Afx functions.
#include "afxwin.h"

namespace ce {

namespace {

// Keeps track of the application and thread objects and runs their message loop. The CWinApp
// constructor registers itself here, AfxInit fills in names not yet set, and Run alternates idle
// work with PumpMessage until WM_QUIT arrives. Worker threads register through AfxSetThread; a
// thread that has not done so is taken to belong to the application object.
CWinApp* gApp = nullptr;                   // the one application object
thread_local CWinThread* tThread = nullptr;  // worker threads' objects (AfxBeginThread)

// The program's module: one per program, as on the device.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(0x00010000);

}  // namespace

CWinThread::CWinThread() = default;
CWinThread::~CWinThread() {
  if (m_hThread) ::ce::CloseHandle(m_hThread);
}

BOOL CWinThread::InitInstance() { return TRUE; }

int CWinThread::Run() {
  bool idle = true;
  LONG idleCount = 0;
  for (;;) {
    // PM_NOREMOVE only looks, leaving the message for PumpMessage. OnIdle gets 0, 1, 2 and so on
    // until it returns FALSE or a message comes; after that PumpMessage blocks in GetMessageW.
    while (idle && !::ce::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) idle = false;
    }
    do {
      if (!PumpMessage()) return ExitInstance();
      // Timer and paint messages do not start a new idle round, so a periodic timer causes no idle
      // work at each tick.
      if (m_msgCur.message != WM_TIMER && m_msgCur.message != WM_PAINT) {
        idle = true;
        idleCount = 0;
      }
    } while (::ce::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
  }
}

// The loop leaves WM_QUIT in m_msgCur, so AfxPostQuitMessage(3) ends as exit code 3.
int CWinThread::ExitInstance() { return m_msgCur.message == WM_QUIT ? static_cast<int>(m_msgCur.wParam) : 0; }

BOOL CWinThread::OnIdle(LONG) {
  AfxDeleteTempMaps();
  return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  // Climbs from the target window through its parents, so a dialog can take a key meant for one of
  // its controls. The first TRUE stops the climb, and PumpMessage then neither translates nor
  // dispatches the message.
  for (HWND h = msg->hwnd; h; h = ::ce::GetParent(h))
    if (CWnd* w = CWnd::FromHandlePermanent(h); w && w->PreTranslateMessage(msg)) return TRUE;
  return FALSE;
}

BOOL CWinThread::PumpMessage() {
  if (!::ce::GetMessageW(&m_msgCur, nullptr, 0, 0)) return FALSE;
  if (!PreTranslateMessage(&m_msgCur)) {
    ::ce::TranslateMessage(&m_msgCur);
    ::ce::DispatchMessageW(&m_msgCur);
  }
  return TRUE;
}

LRESULT CWinThread::ProcessWndProcException(CException* e, const MSG* msg) {
  e->ReportError(0x10 /* MB_ICONSTOP */);
  return msg && msg->message == WM_CREATE ? -1 : 0;  // a failed WM_CREATE fails the creation
}

CWinApp::CWinApp(const WCHAR* appName) {
  gApp = this;
  if (appName) {
    appName_ = appName;
    // Points into appName_, so a change to that string must set this pointer again.
    m_pszAppName = appName_;
  }
  m_hInstance = kInstance;
}

CWinApp::~CWinApp() {
  if (gApp == this) gApp = nullptr;
}

int CWinApp::Run() {
  // The posted WM_QUIT makes the loop below end with code 0 instead of waiting for ever.
  if (!m_pMainWnd) AfxPostQuitMessage(0);  // nothing to wait for
  return CWinThread::Run();
}

void CWinApp::SetRegistryKey(const WCHAR* key) {
  registryKey_ = key;
  m_pszRegistryKey = registryKey_;
}

HICON CWinApp::LoadIcon(UINT id) const { return ::ce::LoadIconW(m_hInstance, MAKEINTRESOURCE(static_cast<WORD>(id))); }
HICON CWinApp::LoadIcon(const WCHAR* name) const { return ::ce::LoadIconW(m_hInstance, name); }

void CWinApp::AfxInit(const WCHAR* exeName) {
  exeName_ = exeName ? exeName : u"";
  m_pszExeName = exeName_;
  // A name given to the constructor, or set before this call, wins over the program's name.
  if (!m_pszAppName) {
    appName_ = exeName_;
    m_pszAppName = appName_;
  }
}

CWinApp* AfxGetApp() { return gApp; }
CWinThread* AfxGetThread() { return tThread ? tThread : gApp; }
void AfxSetThread(CWinThread* thread) { tThread = thread; }

CWnd* AfxGetMainWnd() {
  CWinThread* thread = AfxGetThread();
  // A worker without a main window of its own falls through to the application's.
  if (thread && thread->m_pMainWnd) return thread->m_pMainWnd;
  return gApp ? gApp->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() { return kInstance; }
HINSTANCE AfxGetResourceHandle() { return kInstance; }
const WCHAR* AfxGetAppName() { return gApp && gApp->m_pszAppName ? gApp->m_pszAppName : u""; }
void AfxPostQuitMessage(int exitCode) { ::ce::PostQuitMessage(exitCode); }

}  // namespace ce
