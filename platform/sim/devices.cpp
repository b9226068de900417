// sim/devices.cpp - opening devices by name; DeviceIoControl.
#include "sim/devices.h"

#include <cstdio>

#include "ce/device.h"
#include "ce/errors.h"
#include "ce/text.h"
#include "core/faults.h"
#include "core/trace.h"
#include "sim/drivers.h"
#include "sim/profile.h"

namespace ce::sim {

namespace {

// Opens simulated devices by name and routes I/O controls to them. OpenDevice looks the name up in
// a fixed table, checks the profile flag of that row, makes a new Device and puts it in the handle
// table. DeviceIoControl later turns the handle back into that Device and calls its virtual
// IoControl. Results travel through the thread's last error, which the trace lines read back.
std::shared_ptr<Device> MakeTtw1() { return std::make_shared<Device>("TTW1:"); }
std::shared_ptr<Device> MakeAdv1() { return std::make_shared<Device>("ADV1:"); }

// The drivers of the unit. The video devices take opens only; nothing of
// this system sends them a control.
struct DriverEntry {
  const char* name;                    // canonical device name
  bool Profile::*present;              // the profile key that says it exists
  std::shared_ptr<Device> (*make)();   // a new open instance
};

// Names must be upper case with the colon, since OpenDevice compares its upper-cased copy exactly.
// The lambdas fix the disk number because `make` takes no arguments.
const DriverEntry kDrivers[] = {
    {"CBN1:", &Profile::cbn1Present, MakeCombineDriver},
    {"UTL0:", &Profile::utl0Present, MakeUtilityDriver},
    {"TTW1:", &Profile::ttw1Present, MakeTtw1},
    {"ADV1:", &Profile::adv1Present, MakeAdv1},
    {"DSK0:", &Profile::dsk0Present, [] { return MakeStorageDisk(0); }},
    {"DSK1:", &Profile::dsk1Present, [] { return MakeStorageDisk(1); }},
    {"DSK2:", &Profile::dsk2Present, [] { return MakeStorageDisk(2); }},
    {"DSK3:", &Profile::dsk3Present, [] { return MakeStorageDisk(3); }},
    {"DSK4:", &Profile::dsk4Present, [] { return MakeStorageDisk(4); }},
    {"DSK9:", &Profile::dsk9Present, MakeResourceDisk},
};

bool IsLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

std::string Hex32(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Reads the last error at the moment of the call, so nothing may change it between the failure and
// this.
std::string Outcome(BOOL ok) {
  return ok ? std::string("ok") : "error " + std::to_string(GetLastError());
}

bool IsDeviceName(const WCHAR* name) {
  if (!name) return false;
  // Stops at the first mismatch, and a terminator is a mismatch, so a short name such as "CB" is
  // never read past its end.
  for (int i = 0; i < 3; ++i)
    if (!IsLetter(name[i])) return false;
  return name[3] >= u'0' && name[3] <= u'9' && name[4] == u':' && name[5] == 0;
}

HANDLE OpenDevice(const WCHAR* name, DWORD access, DWORD share, DWORD disposition) {
  std::string given = name ? ToUtf8(name) : std::string("(null)");
  std::string canonical = given;
  for (char& c : canonical)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  const DriverEntry* driver = nullptr;
  if (IsDeviceName(name))
    for (const DriverEntry& d : kDrivers)
      if (canonical == d.name) driver = &d;

  HANDLE h = INVALID_HANDLE_VALUE;
  // "DSK5:" has the right form but no row, so it ends here just like a device whose flag is off.
  if (!driver || !(GetProfile().*driver->present)) {
    SetLastError(ERROR_DEV_NOT_EXIST);
  } else {
    h = host::InsertHandle(driver->make());
    SetLastError(ERROR_SUCCESS);
  }
  host::Trace("CreateFile " + given + " access " + Hex32(access) + " share " +
              std::to_string(share) + " disposition " + std::to_string(disposition) + " -> " +
              Outcome(h != INVALID_HANDLE_VALUE));
  return h;
}

// TTW1: and ADV1: are plain Device objects, so their controls end here.
BOOL Device::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD&) {
  return Fail(ERROR_NOT_SUPPORTED);
}

bool Device::Close() {
  host::Trace("CloseHandle " + name_);
  return true;
}

}  // namespace ce::sim

namespace ce {

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                     DWORD outSize, LPDWORD returned, LPOVERLAPPED) {
  // Cleared first so that the early returns below also leave a count of 0.
  if (returned) *returned = 0;
  if (host::FaultHits(host::FaultOp::Ioctl)) return FALSE;
  auto dev = host::Lookup<sim::Device>(device);
  if (!dev) {
    SetLastError(ERROR_INVALID_HANDLE);
    host::Trace("DeviceIoControl (not a device) " + sim::Hex32(code) + " -> " +
                sim::Outcome(FALSE));
    return FALSE;
  }
  // Drivers write to this local, so `returned` may be null; a count set before a failure is
  // dropped.
  DWORD count = 0;
  BOOL ok = dev->IoControl(code, in, inSize, out, outSize, count);
  if (returned) *returned = ok ? count : 0;
  host::Trace("DeviceIoControl " + dev->Name() + " " + sim::Hex32(code) + " -> " +
              sim::Outcome(ok));
  return ok;
}

}  // namespace ce
