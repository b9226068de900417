// dsk9.cpp - unitsim dsk9: lays out the DSK9: resource block of an image.
#include <iostream>
#include <vector>

#include "commands.h"
#include "core/image.h"
#include "sim/profile.h"
#include "sim/resource_block.h"

namespace fs = std::filesystem;

namespace unitsim {

int Dsk9(const fs::path& dir, const std::optional<std::string>& chainText) {
  std::error_code ec;
  if (!fs::is_directory(dir / "fs", ec)) {
    std::cerr << "unitsim dsk9: " << dir.string() << ": not a unit image (no fs/ folder)\n";
    return kBrokenImage;
  }
  std::string text;
  if (chainText) {
    text = *chainText;
  } else {
    try {
      ce::host::SetUnitRoot(fs::absolute(dir));
      text = ce::sim::GetProfile().dsk9Chain;
    } catch (const ce::host::ImageError& e) {
      std::cerr << "unitsim dsk9: " << e.what() << "\n";
      return kBrokenImage;
    }
  }
  std::vector<ce::sim::ResourceSpec> chain;
  std::string wrong = ce::sim::ParseChain(text, chain);
  if (!wrong.empty()) {
    std::cerr << "unitsim dsk9: --chain \"" << text << "\": " << wrong << "\n";
    return kUsage;
  }
  fs::path path = dir / "hw" / "dsk9.bin";
  std::string error = ce::sim::StoreBlock(path, ce::sim::LayOutBlock(chain));
  if (!error.empty()) {
    std::cerr << "unitsim dsk9: " << error << "\n";
    return kUsage;
  }
  std::cout << "laid out " << path.string() << ": resource chain "
            << ce::sim::FormatChain(chain) << "\n";
  return kOk;
}

}  // namespace unitsim
