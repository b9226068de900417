// sim/kernel.cpp - the kernel's platform I/O controls (KernelIoControl).
#include <cstring>

#include "ce/device.h"
#include "ce/errors.h"
#include "core/faults.h"
#include "core/trace.h"
#include "sim/drivers.h"
#include "sim/memory.h"
#include "sim/profile.h"
#include "sim/sysconfig.h"

namespace ce::sim {

namespace {

constexpr DWORD IOCTL_HAL_REQUEST_DMA_BUF = CTL_CODE(0x101, 2116, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_HAL_MAP_MEMORY = CTL_CODE(0x101, 2128, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_HAL_REQUEST_DMA_BUF == 0x01012110);
static_assert(IOCTL_HAL_MAP_MEMORY == 0x01012140);
constexpr DWORD IOCTL_HAL_SET_LOGO = CTL_CODE(0x101, 2120, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_HAL_SET_RAW_LOGO = CTL_CODE(0x101, 2126, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_HAL_SET_LOGO == 0x01012120);
static_assert(IOCTL_HAL_SET_RAW_LOGO == 0x01012138);

// Reply: size of the kernel's DMA buffer, its address (where UTL0: shows
// the PRIMAII configuration block), and 1 (one buffer).
BOOL RequestDmaBuffer(const void*, DWORD, void* out, DWORD outSize, DWORD& returned) {
  if (!GetProfile().dmaBufferOk) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (!out || outSize < 12) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const DWORD reply[3] = {kDmaBufferSize, kDmaBufferAddress, 1};
  std::memcpy(out, reply, sizeof reply);
  returned = sizeof reply;
  return TRUE;
}

// In: start of a reserved range, the platform's area (0x00C00020), size, 1.
// The platform's area then shows in the range, readable and writable.
BOOL MapMemory(const void* in, DWORD inSize, void*, DWORD, DWORD& returned) {
  if (!GetProfile().mapMemoryOk) return Fail(ERROR_GEN_FAILURE);
  if (!in || inSize < 16) return Fail(ERROR_INVALID_PARAMETER);
  DWORD request[4];
  std::memcpy(request, in, sizeof request);
  if (!MapIntoReservation(request[0], request[2])) return Fail(ERROR_INVALID_PARAMETER);
  returned = 0;
  return TRUE;
}

struct KernelControl {
  DWORD code;
  BOOL (*answer)(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned);
};

const KernelControl kControls[] = {
    {IOCTL_HAL_REQUEST_DMA_BUF, RequestDmaBuffer},
    {IOCTL_HAL_MAP_MEMORY, MapMemory},
    {IOCTL_HAL_SET_LOGO, SetLogo},          // sim/logo_kernel.cpp
    {IOCTL_HAL_SET_RAW_LOGO, SetRawLogo},   // sim/logo_kernel.cpp
};

}  // namespace

}  // namespace ce::sim

namespace ce {

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned) {
  if (returned) *returned = 0;
  if (host::FaultHits(host::FaultOp::Ioctl)) return FALSE;
  const sim::KernelControl* control = nullptr;
  for (const sim::KernelControl& c : sim::kControls)
    if (c.code == code) control = &c;
  DWORD count = 0;
  BOOL ok = control ? control->answer(in, inSize, out, outSize, count)
                    : sim::Fail(ERROR_NOT_SUPPORTED);
  if (returned) *returned = ok ? count : 0;
  host::Trace("KernelIoControl " + sim::Hex32(code) + " -> " + sim::Outcome(ok));
  return ok;
}

}  // namespace ce
