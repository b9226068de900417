// mfc/thread.cpp - AfxBeginThread and the worker side of CWinThread.
#include <memory>

#include "afxwin.h"

namespace ce {

namespace {

// What the new thread needs to begin with.
struct Startup {
  CWinThread* thread;   // its object
  AFX_THREADPROC proc;  // the worker's procedure
  LPVOID param;         // and its parameter
};

DWORD WorkerEntry(LPVOID p) {
  std::unique_ptr<Startup> start(static_cast<Startup*>(p));
  CWinThread* thread = start->thread;
  AfxSetThread(thread);
  UINT code = 0;
  try {
    code = start->proc(start->param);
  } catch (CException* e) {
    // The class library would let it end the process; the user gets the
    // exception's text and the rest of the program goes on.
    e->ReportError();
    e->Delete();
    code = static_cast<UINT>(-1);
  }
  AfxDeleteTempMaps();
  AfxSetThread(nullptr);
  if (thread->m_bAutoDelete) delete thread;
  return code;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES sa) {
  if (!proc || priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_unique<CWinThread>();
  auto start = std::make_unique<Startup>(Startup{thread.get(), proc, param});
  DWORD id = 0;
  HANDLE h = ::ce::CreateThread(sa, stackSize, &WorkerEntry, start.get(), CREATE_SUSPENDED, &id);
  if (!h) return nullptr;  // the last error is CreateThread's
  start.release();         // the thread owns it now
  thread->m_hThread = h;
  thread->m_nThreadID = id;
  ::ce::SetThreadPriority(h, priority);
  CWinThread* result = thread.release();
  // Once resumed, an auto-deleting thread may be gone at any moment.
  if (!(flags & CREATE_SUSPENDED)) ::ce::ResumeThread(h);
  return result;
}

DWORD CWinThread::ResumeThread() { return ::ce::ResumeThread(m_hThread); }
BOOL CWinThread::SetThreadPriority(int priority) { return ::ce::SetThreadPriority(m_hThread, priority); }
int CWinThread::GetThreadPriority() { return ::ce::GetThreadPriority(m_hThread); }

}  // namespace ce
