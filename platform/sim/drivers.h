// sim/drivers.h - the drivers behind the device names, and trace helpers
// shared by the simulated hardware (internal to platform/sim).
#pragma once

#include <memory>
#include <string>

#include "ce/types.h"
#include "core/fail.h"
#include "sim/devices.h"

namespace ce::sim {

std::shared_ptr<Device> MakeCombineDriver();  // "CBN1:"
std::shared_ptr<Device> MakeUtilityDriver();  // "UTL0:"
std::shared_ptr<Device> MakeStorageDisk(int number);  // "DSK0:" .. "DSK4:"
std::shared_ptr<Device> MakeResourceDisk();           // "DSK9:"

// The kernel's logo controls (sim/logo_kernel.cpp), for KernelIoControl.
BOOL SetLogo(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned);
BOOL SetRawLogo(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned);

// Files of hw/ that the logo storage writes.
inline constexpr const char* kLogoFile = "logo.bin";                        // IOCTL_HAL_SET_LOGO
inline constexpr const char* kRawLogoFile = "raw_logo.bin";                 // IOCTL_HAL_SET_RAW_LOGO
inline constexpr const char* kSecureStoreLogoFile = "securestore_logo.bin";  // IOCTL_SECURESTORE_SET_LOGO

// "0x00230009"
std::string Hex32(DWORD value);
// "ok", or "error N" with the current last error.
std::string Outcome(BOOL ok);
// Sets the last error and returns FALSE, for the failure paths of a control.
using host::Fail;

}  // namespace ce::sim
