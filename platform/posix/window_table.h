// posix/window_table.h - the process's windows and the threads' message queues.
//
// One lock guards every window record; it is never held while a window
// procedure, a listener or another lock's owner runs. Each queue has its own
// lock; the two are never held together.
//
// May contain: declarations of the POSIX backend, seen only by platform/posix/ and its own tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ce/window.h"

namespace ce::host {

struct MessageQueue;

struct Window {
  HWND hwnd = nullptr;                  // its handle
  HWND parent = nullptr;                // parent (controls) or owner (top level)
  std::shared_ptr<MessageQueue> queue;  // the creating thread's queue
  std::u16string className;             // as registered ("Static", "#32770", ...)
  std::u16string text;                  // window text / caption
  DWORD style = 0;                      // WS_... and the class's styles
  DWORD exStyle = 0;                    // WS_EX_...
  int id = 0;                           // control id
  RECT rect{};                          // pixels, screen coordinates
  RECT units{};                         // dialog units (dialogs and their controls)
  WNDPROC proc = nullptr;               // current window procedure
  LONG_PTR userData = 0;                // GWLP_USERDATA
  HICON icons[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG
  std::vector<HWND> children;           // in creation order
  bool destroying = false;              // DestroyWindow has begun
  // Dialogs.
  bool isDialog = false;                // made by CreateDialogParamW
  std::u16string dialogName;            // the template's name ("102")
  DLGPROC dlgProc = nullptr;            // the dialog procedure
  LRESULT msgResult = 0;                // DWLP_MSGRESULT
  LONG_PTR dlgUser = 0;                 // DWLP_USER
  bool ended = false;                   // EndDialog was called
  INT_PTR endResult = 0;                // its result
  // Progress bars (what the screen draws; window_progress.cpp).
  int rangeLow = 0, rangeHigh = 100, position = 0;
  int step = 10;                        // PBM_STEPIT's increment
};

// ---- the table -------------------------------------------------------------------
std::mutex& TableLock();
// The record of `h`, or null; the caller holds TableLock().
Window* FindWindowLocked(HWND h);
// Adds a record and gives it a fresh handle (below 0x40000000: handles from
// other processes will use the range above).
HWND InsertWindow(std::unique_ptr<Window> w);
// Removes a record (and its place in the parent's children).
void RemoveWindow(HWND h);
// Every top-level window, in creation order; caller holds TableLock().
std::vector<Window*> TopLevelLocked();

// A copy of the fields of a window, taken under the lock.
std::shared_ptr<Window> Snapshot(HWND h);

// ---- window classes --------------------------------------------------------------
WNDPROC FindClassProc(const std::u16string& name);
void AddClass(const std::u16string& name, WNDPROC proc);
// The dialog class's procedure (calls the dialog procedure first).
LRESULT DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The progress bar's class procedure ("msctls_progress32").
LRESULT ProgressClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline constexpr const char16_t* kDialogClass = u"#32770";

// ---- queues -----------------------------------------------------------------------
struct SentMessage {
  HWND hwnd;                    // target
  UINT msg;                     // message
  WPARAM wParam;                // parameters
  LPARAM lParam;
  LRESULT result = 0;           // set by the target thread
  bool done = false;            // set under the sender's queue lock
  std::shared_ptr<MessageQueue> sender;  // woken when done
};

struct Timer {
  HWND hwnd;            // target window, or NULL for a thread timer
  UINT_PTR id;          // identifier
  UINT elapse;          // period, unit ms
  std::uint64_t due;    // next due point, unit ms
  TIMERPROC proc;       // callback, or null for WM_TIMER
};

struct MessageQueue {
  std::mutex lock;                       // guards everything below
  std::condition_variable wake;          // new message, send, timer change
  std::deque<MSG> posted;                // PostMessage, in order
  std::deque<SentMessage*> sent;         // SendMessage from other threads
  std::vector<Timer> timers;             // SetTimer
  std::set<HWND> paint;                  // windows that need WM_PAINT
  bool quit = false;                     // PostQuitMessage was called
  int quitCode = 0;                      // its exit code
  bool alive = true;                     // its thread still runs
  std::thread::id thread;                // the owning thread
  UINT_PTR nextThreadTimer = 0x7FF0;     // ids of timers without a window
};

// The calling thread's queue (made on first use).
std::shared_ptr<MessageQueue> CurrentQueue();
// The queue of the window's thread, or null.
std::shared_ptr<MessageQueue> QueueOf(HWND h);
// Handles the messages other threads sent to this one.
void HandleSentMessages(MessageQueue& q);
// Drops a window's posted messages, timers and pending paint.
void ForgetWindowInQueue(MessageQueue& q, HWND h);

// Calls the window's procedure on this thread.
LRESULT CallWindow(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// Window names and titles compare without regard to letter case.
bool SameNameNoCase(const std::u16string& a, const WCHAR* b);

}  // namespace ce::host
