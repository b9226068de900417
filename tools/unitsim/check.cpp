// check.cpp - unitsim check: the checks a program makes when it starts on
// an image (folders, unit.ini, registry.reg), without changing anything.
#include <iostream>

#include "commands.h"
#include "core/image.h"
#include "core/registry_store.h"
#include "sim/profile.h"

namespace unitsim {

int Check(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::cerr << "unitsim check: " << dir.string() << ": no such folder\n";
    return kBrokenImage;
  }
  try {
    ce::host::SetUnitRoot(dir);
    (void)ce::host::Image();
    (void)ce::sim::GetProfile();
    ce::host::CheckRegistryFile();
  } catch (const ce::host::ImageError& e) {
    std::cerr << "unitsim check: " << e.what() << "\n";
    return kBrokenImage;
  }
  std::cout << "ok\n";
  return kOk;
}

}  // namespace unitsim
