// sim/combine.cpp - the combine driver "CBN1:": the platform text.
#include <cstring>

#include "ce/errors.h"
#include "sim/drivers.h"
#include "sim/profile.h"

namespace ce::sim {

namespace {

constexpr DWORD IOCTL_GET_PLATFORM_INFO = CTL_CODE(0x23, 2, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
static_assert(IOCTL_GET_PLATFORM_INFO == 0x00230009);
constexpr DWORD kPlatformInfoSize = 32;

class CombineDriver : public Device {
 public:
  CombineDriver() : Device("CBN1:") {}

  // The answer is always 32 bytes: the profile's text, cut to 32 bytes or
  // filled up with zeros (so a text of 32 bytes or more has no zero).
  BOOL IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize,
                 DWORD& returned) override {
    if (code != IOCTL_GET_PLATFORM_INFO) return Fail(ERROR_NOT_SUPPORTED);
    const Profile& profile = GetProfile();
    if (!profile.platformInfoOk) return Fail(ERROR_GEN_FAILURE);
    if (!out) return Fail(ERROR_INVALID_PARAMETER);
    if (outSize < kPlatformInfoSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* reply = static_cast<unsigned char*>(out);
    std::memset(reply, 0, kPlatformInfoSize);
    size_t n = profile.platformText.size() < kPlatformInfoSize ? profile.platformText.size()
                                                                : kPlatformInfoSize;
    std::memcpy(reply, profile.platformText.data(), n);
    returned = kPlatformInfoSize;
    return TRUE;
  }
};

}  // namespace

std::shared_ptr<Device> MakeCombineDriver() { return std::make_shared<CombineDriver>(); }

}  // namespace ce::sim
