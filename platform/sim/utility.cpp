// sim/utility.cpp - the utility driver "UTL0:": views of the platform's
// system configuration block; UnmapViewOfFile.
//
// Each mapping control gives the process a fresh read-only view below
// 4 GiB, filled from [sysconfig] of the profile. The views are kept in a
// table so that UnmapViewOfFile can release one by its address.

#include <cstring>
#include <map>
#include <mutex>

#include "ce/device.h"
#include "ce/errors.h"
#include "ce/text.h"
#include "core/trace.h"
#include "sim/drivers.h"
#include "sim/lowmem.h"
#include "sim/profile.h"
#include "sim/sysconfig.h"

namespace ce::sim {

namespace {

constexpr DWORD IOCTL_UTL_MAP_SYSCONFIG = CTL_CODE(0x4, 10, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_UTL_MAP_SYSCONFIG_PRIMAII = CTL_CODE(0x4, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_UTL_MAP_SYSCONFIG == 0x00040028);
static_assert(IOCTL_UTL_MAP_SYSCONFIG_PRIMAII == 0x00040020);

// Every field's longest text fits its room with the zero.
static_assert((kProductTypeMax + 1) * 2 <= kSysConfigProductType.room);
static_assert((kProductTypeMax + 1) * 2 <= kPrimaProductType.room);
static_assert((kMapCodeMax + 1) * 2 <= kPrimaMapCode.room);
static_assert((kDeviceNameMax + 1) * 2 <= kPrimaDeviceName.room);

constexpr DWORD kLargestView = 16u << 20;  // refuse absurd request sizes

struct Views {
  std::mutex lock;
  std::map<std::uintptr_t, size_t> sizes;  // view address -> bytes mapped
};

Views& views() {
  static Views* v = new Views;  // lives through exit handlers
  return *v;
}

// Writes UTF-8 `text` as zero-terminated UTF-16 into its room (cut to fit).
void PutField(unsigned char* view, const BlockField& field, const std::string& text) {
  std::u16string wide = FromUtf8(text);
  size_t units = field.room / 2 - 1;
  if (wide.size() < units) units = wide.size();
  std::memcpy(view + field.offset, wide.data(), units * 2);
  // The rest of the room is already zero (fresh mapping).
}

class UtilityDriver : public Device {
 public:
  UtilityDriver() : Device("UTL0:") {}

  // In: size, address, 1, 1 (32-bit words). Out: the view's 32-bit address.
  BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD& returned) override {
    DWORD expectedAddress;
    if (code == IOCTL_UTL_MAP_SYSCONFIG)
      expectedAddress = kSysConfigAddress;
    else if (code == IOCTL_UTL_MAP_SYSCONFIG_PRIMAII)
      expectedAddress = kDmaBufferAddress;
    else
      return Fail(ERROR_NOT_SUPPORTED);
    const Profile& profile = GetProfile();
    if (!profile.mapSysconfigOk) return Fail(ERROR_GEN_FAILURE);
    if (!in || inSize < 16) return Fail(ERROR_INVALID_PARAMETER);
    if (!out || outSize < 4) return Fail(ERROR_INSUFFICIENT_BUFFER);
    DWORD request[4];
    std::memcpy(request, in, sizeof request);
    // The block lives at one place; a request for any other address is a
    // fault of the caller.
    if (request[1] != expectedAddress || request[0] == 0 || request[0] > kLargestView)
      return Fail(ERROR_INVALID_PARAMETER);

    size_t bytes = request[0] < kBlockMinimum ? kBlockMinimum : request[0];
    auto* view = static_cast<unsigned char*>(MapLow(bytes, kProtRead | kProtWrite));
    if (!view) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (code == IOCTL_UTL_MAP_SYSCONFIG) {
      PutField(view, kSysConfigProductType, profile.productType);
    } else {
      PutField(view, kPrimaProductType, profile.productType);
      PutField(view, kPrimaMapCode, profile.mapCode);
      PutField(view, kPrimaDeviceName, profile.deviceName);
    }
    ProtectLow(view, PageRound(bytes), kProtRead);  // the process only reads it
    {
      Views& v = views();
      std::lock_guard g(v.lock);
      v.sizes[reinterpret_cast<std::uintptr_t>(view)] = bytes;
    }
    DWORD address = AddressWord(view);
    std::memcpy(out, &address, sizeof address);
    returned = sizeof address;
    return TRUE;
  }
};

}  // namespace

std::shared_ptr<Device> MakeUtilityDriver() { return std::make_shared<UtilityDriver>(); }

}  // namespace ce::sim

namespace ce {

BOOL UnmapViewOfFile(LPCVOID address) {
  sim::Views& v = sim::views();
  BOOL ok = FALSE;
  {
    std::lock_guard g(v.lock);
    auto it = v.sizes.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == v.sizes.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else {
      sim::UnmapLow(const_cast<void*>(address), it->second);
      v.sizes.erase(it);
      ok = TRUE;
    }
  }
  host::Trace("UnmapViewOfFile " + sim::Hex32(sim::AddressWord(address)) + " -> " +
              sim::Outcome(ok));
  return ok;
}

}  // namespace ce
