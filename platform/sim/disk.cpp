// sim/disk.cpp - the disks: "DSK0:" .. "DSK4:", one of which may be the
// secure store that keeps the logo of platform kind 4, and "DSK9:" with the
// 4 MiB resource block that keeps the logo of kind 5 as resource 17.
//
// What they store lands in hw/ of the unit image: hw/securestore_logo.bin
// and hw/dsk9.bin. While hw/dsk9.bin is missing, DSK9: holds the block laid
// out by the profile's dsk9_chain; the first write creates the file.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ce/errors.h"
#include "core/image.h"
#include "core/trace.h"
#include "sim/drivers.h"
#include "sim/profile.h"
#include "sim/resource_block.h"

namespace ce::sim {

namespace {

constexpr DWORD IOCTL_QUERY_SECURESTORE = CTL_CODE(0x22, 1003, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_SECURESTORE_SET_LOGO = CTL_CODE(0x22, 2006, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_READ_LOGO = CTL_CODE(0x07, 2032, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_WRITE_LOGO = CTL_CODE(0x07, 2024, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_QUERY_SECURESTORE == 0x00220FAC);
static_assert(IOCTL_SECURESTORE_SET_LOGO == 0x00221F58);
static_assert(IOCTL_READ_LOGO == 0x00071FC0);
static_assert(IOCTL_WRITE_LOGO == 0x00071FA0);

class StorageDisk : public Device {
 public:
  explicit StorageDisk(int number)
      : Device("DSK" + std::to_string(number) + ":"), number_(number) {}

  BOOL IoControl(DWORD code, const void* in, DWORD inSize, void*, DWORD,
                 DWORD& returned) override {
    const Profile& profile = GetProfile();
    bool secure = profile.secureStoreDisk == number_;
    if (code == IOCTL_QUERY_SECURESTORE) {
      // The answer is the control's result itself: TRUE on the secure
      // store; the others answer what the profile says (0: not supported).
      BOOL answer = secure ? TRUE : profile.queryAnswer;
      host::Trace(Name() + " IOCTL_QUERY_SECURESTORE answers " + std::to_string(answer));
      if (!answer) return Fail(ERROR_NOT_SUPPORTED);
      SetLastError(ERROR_SUCCESS);
      returned = 0;
      return answer;
    }
    if (code == IOCTL_SECURESTORE_SET_LOGO) {
      if (!secure) return Fail(ERROR_NOT_SUPPORTED);
      if (!profile.secureStoreSetLogoOk) return Fail(ERROR_WRITE_FAULT);
      if (!in || inSize == 0) return Fail(ERROR_INVALID_PARAMETER);
      auto bytes = static_cast<const std::uint8_t*>(in);
      std::string error = StoreBlock(host::Image().hw / kSecureStoreLogoFile, {bytes, inSize});
      if (!error.empty()) {
        host::Trace(Name() + " IOCTL_SECURESTORE_SET_LOGO: " + error);
        return Fail(ERROR_WRITE_FAULT);
      }
      host::Trace(Name() + " IOCTL_SECURESTORE_SET_LOGO: stored " + std::to_string(inSize) +
                  " bytes in hw/" + kSecureStoreLogoFile);
      returned = 0;
      return TRUE;
    }
    return Fail(ERROR_NOT_SUPPORTED);
  }

 private:
  int number_;
};

// The block DSK9: holds now: hw/dsk9.bin, or the profile's layout while the
// file is missing. False (with the reason traced) for a file that is not a
// block of exactly 4 MiB: the driver does not guess at a damaged image.
bool LoadBlock(std::vector<std::uint8_t>& block) {
  std::filesystem::path path = Dsk9Path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    std::vector<ResourceSpec> chain;
    ParseChain(GetProfile().dsk9Chain, chain);  // checked when unit.ini was read
    block = LayOutBlock(chain);
    host::Trace("DSK9: hw/dsk9.bin missing, block laid out for dsk9_chain = " +
                FormatChain(chain));
    return true;
  }
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size != kResourceBlockSize) {
    host::Trace("DSK9: " + path.string() + ": not a block of " +
                std::to_string(kResourceBlockSize) + " bytes");
    return false;
  }
  block.resize(kResourceBlockSize);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(block.data()), kResourceBlockSize);
  if (!file) {
    host::Trace("DSK9: " + path.string() + ": cannot read");
    return false;
  }
  return true;
}

class ResourceDisk : public Device {
 public:
  ResourceDisk() : Device("DSK9:") {}

  // Both controls move the whole block; a buffer of another size is refused
  // rather than filled or stored in part.
  BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD& returned) override {
    const Profile& profile = GetProfile();
    if (code == IOCTL_READ_LOGO) {
      if (!profile.dsk9ReadOk) return Fail(ERROR_READ_FAULT);
      if (!out || outSize < kResourceBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
      std::vector<std::uint8_t> block;
      if (!LoadBlock(block)) return Fail(ERROR_READ_FAULT);
      std::memcpy(out, block.data(), kResourceBlockSize);
      host::Trace("DSK9: IOCTL_READ_LOGO read " + std::to_string(kResourceBlockSize) + " bytes");
      returned = kResourceBlockSize;
      return TRUE;
    }
    if (code == IOCTL_WRITE_LOGO) {
      if (!profile.dsk9WriteOk) return Fail(ERROR_WRITE_FAULT);
      if (!in || inSize != kResourceBlockSize) return Fail(ERROR_INVALID_PARAMETER);
      std::string error =
          StoreBlock(Dsk9Path(), {static_cast<const std::uint8_t*>(in), kResourceBlockSize});
      if (!error.empty()) {
        host::Trace("DSK9: IOCTL_WRITE_LOGO: " + error);
        return Fail(ERROR_WRITE_FAULT);
      }
      host::Trace("DSK9: IOCTL_WRITE_LOGO stored " + std::to_string(kResourceBlockSize) +
                  " bytes in hw/dsk9.bin");
      returned = 0;
      return TRUE;
    }
    return Fail(ERROR_NOT_SUPPORTED);
  }
};

}  // namespace

std::shared_ptr<Device> MakeStorageDisk(int number) { return std::make_shared<StorageDisk>(number); }
std::shared_ptr<Device> MakeResourceDisk() { return std::make_shared<ResourceDisk>(); }

}  // namespace ce::sim
