// dsk9.cpp - unitsim dsk9: lays out the DSK9: resource block of an image.
#include <iostream>
#include <memory>
#include <vector>

#include "common/cli.h"
#include "commands.h"
#include "core/image.h"
#include "sim/profile.h"
#include "sim/resource_block.h"

namespace fs = std::filesystem;

namespace unitsim {

// Writes hw/dsk9.bin of an existing image from a resource chain, taken from --chain when given and
// otherwise from the image's own profile. The chain text is parsed, laid out as a block and
// stored; a failure to parse or store is told on stderr and ends the command with an error code.
// The registration at the end passes the options here, where an empty optional means that --chain
// was not given.
int Dsk9(const fs::path& dir, const std::optional<std::string>& chainText) {
  std::error_code ec;
  if (!fs::is_directory(dir / "fs", ec)) {
    std::cerr << "unitsim dsk9: " << dir.string() << ": not a unit image (no fs/ folder)\n";
    return tools::kBrokenImage;
  }
  std::string text;
  if (chainText) {
    text = *chainText;
  } else {
    // GetProfile takes no path and answers for the root set just before it, so the two calls must
    // stay in this order.
    try {
      ce::host::SetUnitRoot(fs::absolute(dir));
      text = ce::sim::GetProfile().dsk9Chain;
    } catch (const ce::host::ImageError& e) {
      std::cerr << "unitsim dsk9: " << e.what() << "\n";
      return tools::kBrokenImage;
    }
  }
  std::vector<ce::sim::ResourceSpec> chain;
  std::string wrong = ce::sim::ParseChain(text, chain);
  if (!wrong.empty()) {
    std::cerr << "unitsim dsk9: --chain \"" << text << "\": " << wrong << "\n";
    return tools::kUsage;
  }
  fs::path path = dir / "hw" / "dsk9.bin";
  std::string error = ce::sim::StoreBlock(path, ce::sim::LayOutBlock(chain));
  if (!error.empty()) {
    std::cerr << "unitsim dsk9: " << error << "\n";
    return tools::kUsage;
  }
  std::cout << "laid out " << path.string() << ": resource chain "
            << ce::sim::FormatChain(chain) << "\n";
  return tools::kOk;
}

tools::Command AddDsk9Command(CLI::App& app) {
  struct Given {
    std::string dir, chain;
    CLI::Option* chainOpt = nullptr;
  };
  // The options write into this object when the command line is parsed, after this function has
  // returned, so the callback shares ownership to keep it alive.
  const auto g = std::make_shared<Given>();
  CLI::App* dsk9Cmd = app.add_subcommand("dsk9", "Lay out the DSK9: resource block (hw/dsk9.bin) of an image");
  dsk9Cmd->footer(
      "Writes hw/dsk9.bin, 4 MiB, with the resource chain given, e.g.\n"
      "  --chain \"16:65536 17:768000 18:65536\"\n"
      "(ID:CAPACITY items in chain order; the logo is resource 17 and takes 768000\n"
      "bytes; none: no entries). Without --chain, the chain of unit.ini's dsk9_chain.");
  dsk9Cmd->add_option("DIR", g->dir, "Folder of the image")->required()->type_name("DIR");
  g->chainOpt = dsk9Cmd->add_option("--chain", g->chain, "Resource chain")->type_name("\"ID:CAPACITY ...\"");
  // The test asks whether --chain was given, not whether it has text: an empty chain stays
  // distinct from no option.
  return {dsk9Cmd, [g] { return Dsk9(g->dir, *g->chainOpt ? std::optional<std::string>(g->chain) : std::nullopt); }};
}

}  // namespace unitsim
