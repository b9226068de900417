// posix/window_queue.cpp - message queues, sending, posting and timers.
//
// A queue belongs to a thread. GetMessageW takes, in this order: messages
// sent from other threads (handled at once), posted messages, WM_QUIT after
// PostQuitMessage, WM_PAINT for an invalid window, and WM_TIMER for the timer
// that fell due first. A timer's WM_TIMER is made when it is taken, so it is
// never queued twice; a late timer fires once and is due again one period
// after that.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include <atomic>

#include "ce/errors.h"
#include "ce/sync.h"
#include "core/clock.h"
#include "core/trace.h"
#include "core/window_remote.h"
#include "posix/window_table.h"

namespace ce::host {

namespace {

// Marks the queue dead when its thread ends and releases waiting senders.
struct QueueHolder {
  std::shared_ptr<MessageQueue> q;
  ~QueueHolder();
};

thread_local QueueHolder tQueue;

// Result and done are set under the sender's own lock because SendMessageW tests done under that
// lock before it waits; set outside it, the wake-up could be lost. The copied shared_ptr keeps the
// sender's queue alive for the notify.
void Complete(SentMessage* s, LRESULT result) {
  std::shared_ptr<MessageQueue> sender = s->sender;  // s may vanish once done
  {
    std::lock_guard g(sender->lock);
    s->result = result;
    s->done = true;
  }
  sender->wake.notify_all();
}

// Clearing alive and taking the sent list happen under one lock, so a concurrent SendMessageW
// either sees the dead queue or has its entry released here with result 0. Complete runs after the
// unlock, so two queue locks are not held together.
QueueHolder::~QueueHolder() {
  if (!q) return;
  std::deque<SentMessage*> pending;
  {
    std::lock_guard g(q->lock);
    q->alive = false;
    pending.swap(q->sent);
  }
  for (SentMessage* s : pending) Complete(s, 0);
}

// Both bounds are inclusive and 0, 0 means no filter. A min of 0x100 with a max of 0 matches
// nothing.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// hwnd filter: NULL takes all, (HWND)-1 thread messages only, else that window.
bool WindowMatches(HWND msgHwnd, HWND filter) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) return msgHwnd == nullptr;
  return msgHwnd == filter;
}

// 1: a message, 0: WM_QUIT, -1: nothing (only when !wait).
int Take(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait) {
  std::shared_ptr<MessageQueue> q = CurrentQueue();
  for (;;) {
    HandleSentMessages(*q);
    std::unique_lock lk(q->lock);
    // A message may have been sent between the handling above and this lock, and its notify is
    // already past; waiting now would leave its sender hanging. The continue also drops the lock,
    // which HandleSentMessages takes itself.
    if (!q->sent.empty()) continue;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!WindowMatches(it->hwnd, filter) || !InRange(it->message, min, max)) continue;
      *out = *it;
      if (remove) q->posted.erase(it);
      return out->message == WM_QUIT ? 0 : 1;
    }
    // Only the message range is tested here, not the window filter, so a call filtered to one
    // window still gets WM_QUIT.
    if (q->quit && InRange(WM_QUIT, min, max)) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, static_cast<DWORD>(UnitNowMs()), {0, 0}};
      if (remove) q->quit = false;
      return 0;
    }
    if (InRange(WM_PAINT, min, max)) {
      for (HWND h : q->paint) {
        if (!WindowMatches(h, filter)) continue;
        *out = MSG{h, WM_PAINT, 0, 0, static_cast<DWORD>(UnitNowMs()), {0, 0}};
        if (remove) q->paint.erase(h);  // taken once; DefWindowProc's WM_PAINT validates anyway
        return 1;
      }
    }
    std::uint64_t now = UnitNowMs();
    Timer* best = nullptr;
    std::uint64_t next = UINT64_MAX;
    if (InRange(WM_TIMER, min, max)) {
      for (Timer& t : q->timers) {
        if (!WindowMatches(t.hwnd, filter)) continue;
        next = std::min(next, t.due);
        // The strict comparison lets the earlier entry in the list win when two timers fell due at
        // the same time.
        if (t.due <= now && (!best || t.due < best->due)) best = &t;
      }
    }
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
                 static_cast<DWORD>(now), {0, 0}};
      if (remove) {
        // The schedule is kept for a small delay and restarted for a long one. With a period of
        // 100 and due at 1000, a timer taken at 1030 is next due at 1100; taken at 1250, 1100 has
        // passed, so it becomes 1350. Without removal due stays put and the next look finds the
        // timer again.
        best->due += best->elapse;
        if (best->due <= now) best->due = now + best->elapse;
      }
      return 1;
    }
    if (!wait) return -1;
    // Sleeps at most until the earliest timer that passes the filters. Any wake-up goes back to
    // the top and checks every source again.
    if (next != UINT64_MAX) q->wake.wait_until(lk, RealPointOf(next));
    else q->wake.wait(lk);
  }
}

}  // namespace

// Made on the thread's first use. Others may hold the shared_ptr longer than the thread lives,
// which is why they test alive under the queue's lock.
std::shared_ptr<MessageQueue> CurrentQueue() {
  if (!tQueue.q) {
    tQueue.q = std::make_shared<MessageQueue>();
    tQueue.q->thread = std::this_thread::get_id();
  }
  return tQueue.q;
}

std::shared_ptr<MessageQueue> QueueOf(HWND h) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(h);
  return w ? w->queue : nullptr;
}

// Each entry is popped before its call and the lock is released, because the window procedure may
// itself send or post. A nested send re-enters this function and goes on with the remaining
// entries, none handled twice.
void HandleSentMessages(MessageQueue& q) {
  for (;;) {
    SentMessage* s;
    {
      std::lock_guard g(q.lock);
      if (q.sent.empty()) return;
      s = q.sent.front();
      q.sent.pop_front();
    }
    Complete(s, CallWindow(s->hwnd, s->msg, s->wParam, s->lParam));
  }
}

// Entries in sent stay, since their senders are waiting; CallWindow answers 0 for them once the
// window has left the table.
void ForgetWindowInQueue(MessageQueue& q, HWND h) {
  std::lock_guard g(q.lock);
  std::erase_if(q.posted, [h](const MSG& m) { return m.hwnd == h; });
  std::erase_if(q.timers, [h](const Timer& t) { return t.hwnd == h; });
  q.paint.erase(h);
}

// The procedure is copied out and called without the table lock, which procedures such as
// ProgressClassProc take themselves.
LRESULT CallWindow(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard g(TableLock());
    Window* w = FindWindowLocked(h);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(h, msg, wParam, lParam) : 0;
}

}  // namespace ce::host

namespace ce {

using host::CurrentQueue;
using host::MessageQueue;

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> target = host::QueueOf(hwnd);
  if (!target) {
    host::RemoteWindows* remote = host::GetRemoteWindows();
    if (remote && remote->Exists(hwnd)) return remote->Send(hwnd, msg, wParam, lParam);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::shared_ptr<MessageQueue> self = CurrentQueue();
  if (target == self) return host::CallWindow(hwnd, msg, wParam, lParam);

  // Another thread: it handles the message the next time it looks at its
  // queue; meanwhile this thread handles what is sent to it (as Windows does).
  host::SentMessage s{hwnd, msg, wParam, lParam, 0, false, self};
  {
    std::lock_guard g(target->lock);
    if (!target->alive) return 0;
    // The queue holds a pointer into this stack frame, so from here the function may return only
    // after done is set.
    target->sent.push_back(&s);
  }
  target->wake.notify_all();
  // Handling incoming messages while waiting prevents a deadlock when two threads send to each
  // other. done is tested before sent, so once the answer is there, later arrivals are left for
  // the next look at the queue.
  for (;;) {
    host::HandleSentMessages(*self);
    std::unique_lock lk(self->lock);
    if (s.done) return s.result;
    if (!self->sent.empty()) continue;
    self->wake.wait(lk);
  }
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> q = hwnd ? host::QueueOf(hwnd) : CurrentQueue();
  if (!q) {
    host::RemoteWindows* remote = host::GetRemoteWindows();
    if (remote && remote->Exists(hwnd)) return remote->Post(hwnd, msg, wParam, lParam);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard g(q->lock);
    if (!q->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q->posted.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}});
  }
  q->wake.notify_all();
  return TRUE;
}

// A flag instead of a posted entry lets messages posted later still come first. Two calls before
// it is taken give one WM_QUIT with the second code.
void PostQuitMessage(int exitCode) {
  std::shared_ptr<MessageQueue> q = CurrentQueue();
  {
    std::lock_guard g(q->lock);
    q->quit = true;
    q->quitCode = exitCode;
  }
  q->wake.notify_all();
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)) && !host::QueueOf(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  return host::Take(msg, hwnd, filterMin, filterMax, true, true);
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int r = host::Take(msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0, false);
  // Take's 0 for WM_QUIT counts as a message here; only -1, nothing found, gives FALSE.
  return r >= 0 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard: nothing to translate

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A timer with its own procedure bypasses the window procedure, so it also works without a
  // window.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  return host::CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::shared_ptr<MessageQueue> q = hwnd ? host::QueueOf(hwnd) : CurrentQueue();
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  UINT elapse = std::max(elapseMs, USER_TIMER_MINIMUM);
  UINT_PTR result;
  {
    std::lock_guard g(q->lock);
    host::Timer* existing = nullptr;
    if (hwnd || id)
      for (host::Timer& t : q->timers)
        if (t.hwnd == hwnd && t.id == id) existing = &t;
    // A thread timer whose id matches no existing one gets a fresh number, whatever id was passed;
    // the caller must keep the returned id for KillTimer.
    if (!hwnd && !existing) id = q->nextThreadTimer++;
    std::uint64_t due = host::UnitNowMs() + elapse;
    if (existing) *existing = host::Timer{hwnd, id, elapse, due, proc};
    else q->timers.push_back(host::Timer{hwnd, id, elapse, due, proc});
    result = hwnd ? (id ? id : 1) : id;
  }
  // The owning thread may be asleep until a later deadline and has to work out its wait anew.
  q->wake.notify_all();
  host::Trace("timer " + std::to_string(id) + " set " + std::to_string(elapseMs));
  return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<MessageQueue> q = hwnd ? host::QueueOf(hwnd) : CurrentQueue();
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  size_t removed;
  {
    std::lock_guard g(q->lock);
    removed = std::erase_if(q->timers, [&](const host::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  }
  if (!removed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  host::Trace("timer " + std::to_string(id) + " killed");
  return TRUE;
}

}  // namespace ce
