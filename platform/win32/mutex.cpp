// win32/mutex.cpp - named mutexes: Windows mutexes, one name space per
// unit image.
//
// A unit's name "QZ_LAUNCHER" becomes "Local\qz-<image>-QZ_LAUNCHER", where
// <image> is the image's tag (win32/image_tag.h): two images run side by
// side (two tests at once) never see each other's mutexes, and the
// programs of one image all see the same ones. Windows frees a name when
// the last handle goes, however its process ended.
//
// May contain: Windows and MSVCRT calls. What both backends do alike belongs in core/.
#include "ce/sync.h"

#include <cstdio>
#include <memory>
#include <string>

#include "ce/errors.h"
#include "ce/text.h"
#include "core/handles.h"
#include "core/image.h"
#include "core/trace.h"
#include "win32/image_tag.h"
#include "win32/native.h"

namespace ce {

namespace {

struct MutexObject : host::KernelObject {
  HANDLE native = nullptr;  // the Windows mutex
  ~MutexObject() override {
    if (native) ::CloseHandle(native);
  }
  DWORD Wait(DWORD milliseconds) override {
    ::DWORD r = ::WaitForSingleObject(native, milliseconds);
    if (r == WAIT_FAILED) SetLastError(static_cast<DWORD>(::GetLastError()));
    return static_cast<DWORD>(r);
  }
};

// The Windows name of a unit's mutex; names keep letters, digits, '_' and
// '-' and write any other UTF-16 unit as %XXXX.
std::wstring NativeName(const WCHAR* name) {
  wchar_t prefix[32];
  std::swprintf(prefix, 32, L"Local\\qz-%08x-", static_cast<unsigned>(win32::ImageTag()));
  std::wstring out = prefix;
  for (const WCHAR* p = name; *p; ++p) {
    char16_t c = *p;
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
        c == u'_' || c == u'-') {
      out += static_cast<wchar_t>(c);
    } else {
      wchar_t esc[8];
      std::swprintf(esc, 8, L"%%%04X", static_cast<unsigned>(c));
      out += esc;
    }
  }
  return out;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  std::wstring native;
  if (name && *name) {
    try {
      native = NativeName(name);
    } catch (const host::ImageError&) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
  }
  HANDLE h = ::CreateMutexW(nullptr, initialOwner, native.empty() ? nullptr : native.c_str());
  if (!h) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    return nullptr;
  }
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  auto object = std::make_shared<MutexObject>();
  object->native = h;
  if (!native.empty())
    host::Trace("CreateMutexW \"" + ToUtf8(name) + "\" " + (existed ? "exists" : "created"));
  HANDLE ours = host::InsertHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return ours;
}

BOOL ReleaseMutex(HANDLE h) {
  auto m = host::Lookup<MutexObject>(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!::ReleaseMutex(m->native)) {
    SetLastError(static_cast<DWORD>(::GetLastError()));
    return FALSE;
  }
  return TRUE;
}

}  // namespace ce
