// plan.cpp - unitsim plan: what the next boot will do to a unit image. The
// command; its parts are plan_parts.h's (the card, the launcher's steps,
// the updater's entries and finish, the output).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/cli.h"
#include "commands.h"
#include "core/image.h"
#include "core/registry_store.h"
#include "plan_parts.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace unitsim {

using namespace plan_parts;

namespace {

// Starts the messages on stderr; stdout carries only the plan, so --json output can be parsed as
// it is.
constexpr const char* kCmd = "unitsim plan: ";

}  // namespace

// ---- the command ------------------------------------------------------------------------------------------

int Plan(const PlanOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.dir / "fs", ec)) {
    std::cerr << kCmd << o.dir.string() << ": not a unit image (no fs/ folder)\n";
    return tools::kBrokenImage;
  }
  Whole w;
  const fs::path image = fs::absolute(o.dir, ec).lexically_normal();
  w.image = image.string();
  ce::sim::Profile profile;
  try {
    // The root has to be set first: the calls after it take no path and read the image set here.
    // The registry is checked before CardFolderName reads the card's folder from it.
    ce::host::SetUnitRoot(image);
    profile = ce::sim::GetProfile();
    ce::host::CheckRegistryFile();  // the programs stop at a broken one: say where, as they do
    w.card = CardFolderName();
  } catch (const ce::host::ImageError& e) {
    std::cerr << kCmd << e.what() << "\n";
    return tools::kBrokenImage;
  }
  // A file of that name does not count as a card, only a folder does.
  w.cardPresent = Look(U16("\\" + w.card)).folder;
  try {
    // Two ways to fail: a returned text ends in kUsage, a thrown ImageError in kBrokenImage. A
    // logo the launcher would refuse is neither; it belongs to the plan.
    if (std::string e = PlanLogo(image, w.card, profile, w.logo); !e.empty()) {
      std::cerr << kCmd << e << "\n";
      return tools::kUsage;
    }
  } catch (const ce::host::ImageError& e) {
    // The logo is converted on a scratch copy of the hardware, so after a throw the root is set
    // back to the image, as ExpectBoot does too.
    ce::host::SetUnitRoot(image);
    std::cerr << kCmd << "the logo: " << e.what() << "\n";
    return tools::kBrokenImage;
  }
  PlanName(w.card, w.name);
  PlanPackage(w.card, w.pkg);
  // The same four conditions decide in ExpectBoot whether entries are expected of the boot. Change
  // both together, or `unitsim boot` will check for something other than what the plan shows.
  const bool manifestRuns = w.pkg.updaterPresent && w.pkg.present && w.pkg.readError.empty() && w.pkg.refusal.empty();
  PlanFinish(w.card, profile, w.pkg, manifestRuns, w.finish);
  // Needs the logo, name, package and finish filled in, so it comes after them all.
  w.failures = Failures(w);
  // With `replace`, bytes that are not valid UTF-8 come out as U+FFFD; the library's default would
  // throw on them.
  if (o.json) std::cout << Json(w).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  else std::cout << Text(w);
  // Tested after the plan is printed, so the other parts are still shown, and before the failures,
  // so an unreadable package gives kUsage even when the plan also has failures.
  if (!w.pkg.readError.empty()) {
    std::cerr << kCmd << w.pkg.path << ": cannot be read: " << w.pkg.readError << "\n";
    return tools::kUsage;
  }
  return w.failures.empty() ? tools::kOk : tools::kProblem;
}

// CLI11 keeps references to the fields of `plan` and fills them when the command line is parsed,
// after this function has returned. The shared pointer held by the returned lambda keeps them
// alive until then and for the run.
tools::Command AddPlanCommand(CLI::App& app) {
  const auto plan = std::make_shared<PlanOptions>();
  CLI::App* planCmd = app.add_subcommand("plan", "Show what the next boot will do to an image");
  planCmd->footer(
      "Computed from the card and the unit's file system with the unit's own rules:\n"
      "  the boot logo: the platform kind, the converter and its size check (the BMP is\n"
      "    converted, on a scratch copy of the unit's hardware), where it is stored, or\n"
      "    why the launcher will show \"UPDATE LOGO FAILED.\";\n"
      "  the Bluetooth name: the 32 bytes written at offset 236 of the card's\n"
      "    systemsettings_bak.ini;\n"
      "  every manifest entry of the package in order, with its effect on this unit\n"
      "    (file written new or replacing one of which size, folder deleted with how\n"
      "    many files, folder made or already there, entry passed over, file never\n"
      "    installed, fstd.dll moved aside, a payload that will fail its checksum);\n"
      "  the bytes to be written and the free space left; the finishing steps.\n"
      "Each entry the unit cannot carry out (a path of 260 characters or more, a\n"
      "character it refuses, a payload that fails its checksum, ...) is named with the\n"
      "message box the unit will show, and the last lines say whether the unit will do\n"
      "all the card asks. Nothing of the image is changed.\n"
      "Exit codes: 0 the unit will do all of it; 1 it will fail (a message box other than\n"
      "the final one, an entry not carried out, the logo refused, the name not written,\n"
      "a boot that hangs); 2 bad usage, a broken image or a file that cannot be read.");
  planCmd->add_option("DIR", plan->dir, "Folder of the image")->required()->type_name("DIR");
  planCmd->add_flag("--json", plan->json, "Print the plan as JSON");
  return {planCmd, [plan] { return Plan(*plan); }};
}

}  // namespace unitsim
