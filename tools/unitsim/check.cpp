// check.cpp - unitsim check: the checks a program makes when it starts on
// an image (folders, unit.ini, registry.reg), without changing anything.
#include <iostream>
#include <memory>

#include "common/cli.h"
#include "commands.h"
#include "core/image.h"
#include "core/registry_store.h"
#include "sim/profile.h"

namespace unitsim {

int Check(const std::filesystem::path& dir) {
  // With an error code is_directory returns false instead of throwing, so a path that cannot be
  // examined, or that names a plain file, ends here too.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::cerr << "unitsim check: " << dir.string() << ": no such folder\n";
    return tools::kBrokenImage;
  }
  try {
    // The root comes first because the calls below take no path. Their results are dropped: only
    // an ImageError counts, and the first one skips the remaining checks.
    ce::host::SetUnitRoot(dir);
    (void)ce::host::Image();
    (void)ce::sim::GetProfile();
    ce::host::CheckRegistryFile();
  } catch (const ce::host::ImageError& e) {
    std::cerr << "unitsim check: " << e.what() << "\n";
    return tools::kBrokenImage;
  }
  std::cout << "ok\n";
  return tools::kOk;
}

tools::Command AddCheckCommand(CLI::App& app) {
  // Shared, because parsing fills the string after this function has returned; the option and the
  // lambda both refer to it.
  const auto dir = std::make_shared<std::string>();
  CLI::App* checkCmd = app.add_subcommand("check", "Check a unit image as a program start does");
  checkCmd->footer(
      "Checks the folders, unit.ini and registry.reg; prints ok, or the first fault\n"
      "with its file and line (exit code 2).");
  checkCmd->add_option("DIR", *dir, "Folder of the image")->required()->type_name("DIR");
  return {checkCmd, [dir] { return Check(*dir); }};
}

}  // namespace unitsim
