// plan_expect.cpp - what a boot of an image should do, worked out by the
// plan before it, and checked against the image after it (unitsim boot;
// commands.h).
#include <fstream>
#include <unordered_map>

#include "commands.h"
#include "core/image.h"
#include "plan_parts.h"
#include "unitsim/snapshot.h"

namespace fs = std::filesystem;

namespace unitsim {

using namespace plan_parts;

// ---- what a boot should do, checked after it ------------------------------------------------------------

BootExpectations ForeseeBoot(const fs::path& image) {
  BootExpectations x;
  const std::string card = CardFolderName();
  // The logo update on a scratch copy of the hardware, as the plan does it.
  LogoPlan logo;
  try {
    if (PlanLogo(image, card, ce::sim::GetProfile(), logo).empty() && logo.present) x.logo = logo.what;
  } catch (const ce::host::ImageError&) {
  }
  ce::host::SetUnitRoot(image);
  NamePlan name;
  PlanName(card, name);
  x.nameFile = name.present;
  x.nameField = name.field;
  x.settingsPath = name.settingsPath;
  if (name.present && name.what.find("not written") != std::string::npos) x.nameWhyNot = name.what;
  x.package = std::make_shared<PackagePlan>();
  PlanPackageEntries(card, *x.package);
  x.updaterOnCard = x.package->updaterPresent;
  x.packageOnCard = x.package->present;
  return x;
}

bool CheckForeseenPayloads(BootExpectations& x, const std::function<StreamHash*(int fd)>& alsoHash) {
  return x.package && CheckPackagePayloads(*x.package, alsoHash);
}

void FinishForeseen(BootExpectations& x) {
  if (!x.package) return;
  const std::shared_ptr<PackagePlan> pkg = std::move(x.package);
  FinishPackagePlan(*pkg);
  if (pkg->changedWhileRead) x.packageNote = pkg->readError;
  if (pkg->updaterPresent && pkg->present && pkg->readError.empty() && pkg->refusal.empty())
    for (const EntryPlan& e : pkg->entries)
      x.entries.push_back({e.entry->number, e.action, e.path, e.written, e.fails, e.failure});
}

std::vector<std::string> EntriesNotCarriedOut(const BootExpectations& expected) {
  std::vector<std::string> out;
  // A later entry on the same path decides what is there in the end: the
  // last entry of each path, by its folded spelling.
  std::vector<std::string> folded;
  std::unordered_map<std::string, size_t> lastOfPath;
  for (size_t i = 0; i < expected.entries.size(); ++i)
    lastOfPath[folded.emplace_back(FoldedPath(expected.entries[i].path))] = i;
  for (size_t i = 0; i < expected.entries.size(); ++i) {
    const BootExpectations::Entry& e = expected.entries[i];
    const bool later = lastOfPath.at(folded[i]) != i;
    if (later && !e.predictedFailure) continue;
    const std::string label = "entry " + std::to_string(e.number) + " " + e.action + " " + e.path + ": ";
    if (e.predictedFailure) {
      out.push_back(label + e.reason);
      continue;
    }
    // What the unit's file system holds now shows whether it was done.
    const Here h = Look(U16(e.path));
    if ((e.action == "write new" || e.action == "replace") && (!h.exists || h.folder || h.size != e.size))
      out.push_back(label + (h.exists && !h.folder ? "the file holds " + Bytes(h.size) + ", not the " + Bytes(e.size) +
                                                         " of the package (the disk full, or the copy cut short)"
                                                   : "no file there after the boot"));
    else if (e.action == "delete file" && h.exists && !h.folder)
      out.push_back(label + "the file is still there");
    else if (e.action == "make folder" && !h.folder)
      out.push_back(label + "no folder there after the boot");
  }
  return out;
}

std::string BluetoothOutcome(const BootExpectations& expected, bool& nameWritten) {
  nameWritten = false;
  if (!expected.nameFile) return "";
  if (!expected.nameWhyNot.empty()) return "not written: " + expected.nameWhyNot;
  const Here settings = Look(U16(expected.settingsPath));
  std::string field;
  if (settings.exists && !settings.folder) {
    std::ifstream in(settings.host, std::ios::binary);
    in.seekg(BT_FIELD_OFFSET);
    field.resize(expected.nameField.size());
    in.read(field.data(), static_cast<std::streamsize>(field.size()));
    field.resize(static_cast<size_t>(in ? field.size() : in.gcount()));
  }
  nameWritten = field == expected.nameField;
  const std::string offset = std::to_string(BT_FIELD_OFFSET);
  return nameWritten ? "written at offset " + offset + " of " + expected.settingsPath + ": " + Hex(field)
                     : "not written: " + expected.settingsPath + " does not hold the name at offset " + offset;
}

}  // namespace unitsim
