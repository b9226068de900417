// core/window_events.cpp - handing window events to their listeners.
#include <mutex>
#include <vector>

#include "core/window_events.h"

namespace ce::host {

namespace {

struct Listeners {
  std::mutex lock;
  std::vector<WindowListener> list;  // besides the ui log and the screen
};

Listeners& listeners() {
  static Listeners* l = new Listeners;
  return *l;
}

}  // namespace

void AddWindowListener(WindowListener listener) {
  Listeners& l = listeners();
  std::lock_guard g(l.lock);
  l.list.push_back(std::move(listener));
}

void ReportWindowEvent(const WindowEvent& e) {
  UiLogRecord(e);
  ScreenRecord(e);
  RemoteRecord(e);
  std::vector<WindowListener> copy;
  {
    Listeners& l = listeners();
    std::lock_guard g(l.lock);
    copy = l.list;
  }
  for (const WindowListener& f : copy) f(e);
}

}  // namespace ce::host
