// posix/window_table.cpp - the window table and the window classes.
//
// May contain: POSIX and Linux calls. What both backends do alike belongs in core/.
#include "posix/window_table.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

#include "ce/errors.h"

namespace ce::host {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::unique_ptr<Window>> windows;  // by handle value
  std::vector<HWND> order;        // creation order (top-level listing)
  std::uintptr_t next = 0x10010;  // next handle value
  std::map<std::u16string, WNDPROC> classes;  // by upper-case name
};

Table& table() {
  static Table* t = new Table;  // windows may be touched during exit
  return *t;
}

std::u16string UpperName(const std::u16string& s) {
  std::u16string u = s;
  for (char16_t& c : u)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return u;
}

void AddBuiltinClasses(Table& t) {
  // Controls keep their text and visibility through DefWindowProcW; the
  // progress bar has its own messages (range, position) on top.
  for (const char16_t* name : {u"Static", u"Button", u"Edit"})
    t.classes.emplace(UpperName(name), &ce::DefWindowProcW);
  t.classes.emplace(UpperName(u"msctls_progress32"), &ProgressClassProc);
  t.classes.emplace(UpperName(kDialogClass), &DialogClassProc);
}

}  // namespace

std::mutex& TableLock() { return table().lock; }

Window* FindWindowLocked(HWND h) {
  Table& t = table();
  auto it = t.windows.find(reinterpret_cast<std::uintptr_t>(h));
  return it == t.windows.end() ? nullptr : it->second.get();
}

HWND InsertWindow(std::unique_ptr<Window> w) {
  Table& t = table();
  std::lock_guard g(t.lock);
  HWND h = reinterpret_cast<HWND>(t.next);
  t.next += 4;  // never reused: a stale handle stays invalid
  w->hwnd = h;
  if (w->parent)
    if (Window* p = FindWindowLocked(w->parent)) p->children.push_back(h);
  t.windows.emplace(reinterpret_cast<std::uintptr_t>(h), std::move(w));
  t.order.push_back(h);
  return h;
}

void RemoveWindow(HWND h) {
  Table& t = table();
  std::unique_ptr<Window> gone;  // freed outside the lock
  std::lock_guard g(t.lock);
  auto it = t.windows.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == t.windows.end()) return;
  if (Window* p = FindWindowLocked(it->second->parent)) std::erase(p->children, h);
  gone = std::move(it->second);
  t.windows.erase(it);
  std::erase(t.order, h);
}

std::vector<Window*> TopLevelLocked() {
  Table& t = table();
  std::vector<Window*> result;
  for (HWND h : t.order) {
    Window* w = FindWindowLocked(h);
    if (w && !w->destroying && (!w->parent || !(w->style & WS_CHILD))) result.push_back(w);
  }
  return result;
}

std::shared_ptr<Window> Snapshot(HWND h) {
  std::lock_guard g(TableLock());
  Window* w = FindWindowLocked(h);
  if (!w) return nullptr;
  auto copy = std::make_shared<Window>(*w);
  return copy;
}

WNDPROC FindClassProc(const std::u16string& name) {
  Table& t = table();
  std::lock_guard g(t.lock);
  if (t.classes.empty()) AddBuiltinClasses(t);
  auto it = t.classes.find(UpperName(name));
  return it == t.classes.end() ? nullptr : it->second;
}

void AddClass(const std::u16string& name, WNDPROC proc) {
  Table& t = table();
  std::lock_guard g(t.lock);
  if (t.classes.empty()) AddBuiltinClasses(t);
  t.classes[UpperName(name)] = proc;
}

}  // namespace ce::host

namespace ce {

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  host::AddClass(wc->lpszClassName, wc->lpfnWndProc);
  static std::atomic<ATOM> next{0xC000};  // atoms of registered classes, as on Windows
  return next++;
}

}  // namespace ce
