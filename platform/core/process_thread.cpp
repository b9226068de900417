// core/process_thread.cpp - CreateThread and the thread calls of ce/thread.h.
//
// Each thread has one record, shared by its handles and by the thread
// itself: the thread publishes its id there, waits there while suspended
// and leaves its exit code there when it ends. The host thread is detached;
// a handle outlives it, and the thread outlives its handles.
//
// Trace lines: "CreateThread <id>[ suspended]", "SetThreadPriority <id> <p>",
// "ResumeThread <id>", "thread <id> ended <code>".
#include "ce/thread.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "ce/errors.h"
#include "ce/process.h"
#include "ce/sync.h"
#include "core/backend.h"
#include "core/clock.h"
#include "core/handles.h"
#include "core/trace.h"

namespace ce {

namespace {

struct ThreadObject : host::KernelObject {
  std::mutex lock;                         // guards the fields below
  std::condition_variable changed;         // id known, resumed, ended
  DWORD id = 0;                            // the host thread id, 0 until known
  DWORD suspended = 0;                     // suspend count
  bool announced = false;                  // CreateThread has traced it: it may run
  bool ended = false;                      // the start routine has returned
  DWORD exitCode = STILL_ACTIVE;           // its result once ended
  int priority = THREAD_PRIORITY_NORMAL;   // as set, not applied

  DWORD Wait(DWORD ms) override {
    std::unique_lock lk(lock);
    host::Trace("WaitForSingleObject thread " + std::to_string(id) + " " +
                (ms == INFINITE ? std::string("INFINITE") : std::to_string(ms)));
    if (ms == INFINITE) {
      changed.wait(lk, [this] { return ended; });
      return WAIT_OBJECT_0;
    }
    auto until = host::RealPointOf(host::UnitNowMs() + ms);
    return changed.wait_until(lk, until, [this] { return ended; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
};

void Run(std::shared_ptr<ThreadObject> t, LPTHREAD_START_ROUTINE start, LPVOID param) {
  {
    std::unique_lock lk(t->lock);
    t->id = static_cast<DWORD>(host::SystemThreadId());
    t->changed.notify_all();
    // Its start is in the trace before anything it does.
    t->changed.wait(lk, [&] { return t->announced && t->suspended == 0; });
  }
  DWORD code = start(param);
  host::Trace("thread " + std::to_string(t->id) + " ended " + std::to_string(code));
  std::lock_guard g(t->lock);
  t->exitCode = code;
  t->ended = true;
  t->changed.notify_all();
}

std::shared_ptr<ThreadObject> ThreadOf(HANDLE h) {
  auto t = host::Lookup<ThreadObject>(h);
  if (!t) SetLastError(ERROR_INVALID_HANDLE);
  return t;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  t->suspended = (flags & CREATE_SUSPENDED) ? 1 : 0;
  try {
    std::thread(Run, t, start, param).detach();
  } catch (const std::system_error&) {
    host::Trace("CreateThread failed");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD id;
  {
    std::unique_lock lk(t->lock);
    t->changed.wait(lk, [&] { return t->id != 0; });
    id = t->id;
    host::Trace("CreateThread " + std::to_string(id) + (flags & CREATE_SUSPENDED ? " suspended" : ""));
    t->announced = true;
    t->changed.notify_all();
  }
  if (threadId) *threadId = id;
  return host::InsertHandle(t);
}

DWORD ResumeThread(HANDLE thread) {
  auto t = ThreadOf(thread);
  if (!t) return 0xFFFFFFFF;
  std::lock_guard g(t->lock);
  host::Trace("ResumeThread " + std::to_string(t->id));  // before the thread can go on
  DWORD previous = t->suspended;
  if (t->suspended > 0 && --t->suspended == 0) t->changed.notify_all();
  return previous;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto t = ThreadOf(thread);
  if (!t) return FALSE;
  if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard g(t->lock);
    t->priority = priority;
  }
  host::Trace("SetThreadPriority " + std::to_string(t->id) + " " + std::to_string(priority));
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto t = ThreadOf(thread);
  if (!t) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard g(t->lock);
  return t->priority;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = host::Lookup<ThreadObject>(thread);
  if (!t) return GetExitCodeProcess(thread, exitCode);  // a process's primary thread
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard g(t->lock);
  *exitCode = t->exitCode;
  return TRUE;
}

}  // namespace ce
