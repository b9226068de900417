// sim/logo_kernel.cpp - the kernel's logo controls: IOCTL_HAL_SET_LOGO
// (platform kind 0) and IOCTL_HAL_SET_RAW_LOGO (kind 1).
//
// The kernel keeps the logo in flash outside the file system; here each
// control replaces a file of hw/ with exactly the bytes it was given, so a
// person or a test can look at what the unit would show at its next boot.
#include <string>

#include "ce/errors.h"
#include "core/image.h"
#include "core/trace.h"
#include "sim/drivers.h"
#include "sim/profile.h"
#include "sim/resource_block.h"

namespace ce::sim {

namespace {

// Stores `in` as hw/<file>; `ok` is the profile's outcome for the control.
BOOL StoreLogo(const char* control, const char* file, bool ok, const void* in, DWORD inSize,
               DWORD& returned) {
  if (!ok) return Fail(ERROR_GEN_FAILURE);
  // An empty logo would leave the unit without one; the handler refuses it.
  if (!in || inSize == 0) return Fail(ERROR_INVALID_PARAMETER);
  auto bytes = static_cast<const std::uint8_t*>(in);
  std::string error = StoreBlock(host::Image().hw / file, {bytes, inSize});
  if (!error.empty()) {
    host::Trace(std::string("kernel ") + control + ": " + error);
    return Fail(ERROR_WRITE_FAULT);
  }
  host::Trace(std::string("kernel ") + control + ": stored " + std::to_string(inSize) +
              " bytes in hw/" + file);
  returned = 0;
  return TRUE;
}

}  // namespace

BOOL SetLogo(const void* in, DWORD inSize, void*, DWORD, DWORD& returned) {
  return StoreLogo("IOCTL_HAL_SET_LOGO", kLogoFile, GetProfile().setLogoOk, in, inSize, returned);
}

BOOL SetRawLogo(const void* in, DWORD inSize, void*, DWORD, DWORD& returned) {
  return StoreLogo("IOCTL_HAL_SET_RAW_LOGO", kRawLogoFile, GetProfile().setRawLogoOk, in, inSize,
                   returned);
}

}  // namespace ce::sim
