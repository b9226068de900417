// core/process_exit.cpp - ce::exit and ce::atexit.
//
// The updater's worker ends the whole process while the dialog's thread
// still runs. std::exit would destroy the program's static objects under
// that thread, so this exit runs only what was registered with ce::atexit,
// flushes, and leaves with std::_Exit (no handlers, no static destructors). The layer's own logs are written line by
// line (core/image.h), so nothing of them is left to flush.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ce/crt.h"
#include "ce/errors.h"
#include "core/trace.h"
#include "core/window_remote.h"

namespace ce {

namespace {

struct Handlers {
  std::recursive_mutex lock;          // held from the first exit to the end
  std::vector<void (*)()> list;       // in registration order
};

Handlers& handlers() {
  static Handlers* h = new Handlers;  // never destroyed: exit runs at any time
  return *h;
}

}  // namespace

int atexit(void (*handler)()) {
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Handlers& h = handlers();
  std::lock_guard g(h.lock);
  h.list.push_back(handler);
  return 0;
}

void exit(int code) {
  Handlers& h = handlers();
  h.lock.lock();  // never released: the process ends with it held
  host::Trace("exit " + std::to_string(code));
  // Taken off one at a time, so that a handler that exits again neither
  // runs twice nor stops the others.
  while (!h.list.empty()) {
    void (*handler)() = h.list.back();
    h.list.pop_back();
    handler();
  }
  std::fflush(nullptr);
  host::WithdrawWindows();
  std::_Exit(code);
}

}  // namespace ce
