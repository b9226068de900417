// sim/devices.h - the head unit's stream devices ("CBN1:", "UTL0:", ...).
//
// CreateFileW hands every name of the device form to OpenDevice; the handle
// it returns indexes a Device in the process's handle table, and
// DeviceIoControl on that handle goes to Device::IoControl. Which devices
// exist and how their controls end comes from the unit profile (unit.ini).
#pragma once

#include <string>

#include "ce/types.h"
#include "core/handles.h"

namespace ce::sim {

// True for a stream device name: three letters, one digit and a colon
// ("CBN1:", "dsk9:"), nothing before or after.
bool IsDeviceName(const WCHAR* name);

// Opens a device by name, without regard to letter case. Access, sharing and
// disposition are recorded in the trace but not enforced (the drivers here
// take any open, as the unit's drivers do). A name no driver answers to, and
// a device the profile says is absent, fail with ERROR_DEV_NOT_EXIST (55):
// a distinct code, so that a log tells a missing driver from a missing file.
// Returns INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE OpenDevice(const WCHAR* name, DWORD access, DWORD share, DWORD disposition);

// One open device. Subclasses answer their controls.
class Device : public host::KernelObject {
 public:
  explicit Device(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }  // canonical, "CBN1:"

  // Answers one I/O control: TRUE with `returned` set, or FALSE with the last
  // error set. The base answers nothing (ERROR_NOT_SUPPORTED).
  virtual BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD& returned);
  bool Close() override;

 private:
  std::string name_;
};

}  // namespace ce::sim
