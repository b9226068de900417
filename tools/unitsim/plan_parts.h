// plan_parts.h - what the parts of unitsim plan share (plan*.cpp): what
// each step of the next boot will do, worked out from the card and the
// unit's file system, and the plan as a whole.
//
//   plan_card.cpp      reading the card and the unit's file system as they are
//   plan_launcher.cpp  the launcher's steps: the boot logo, the Bluetooth name
//   plan_updater.cpp   the updater's entries against the file system, its finish
//   plan_output.cpp    what makes the boot fail; the plan as text and as JSON
//   plan_expect.cpp    what a boot should do, checked after it (unitsim boot)
//   plan.cpp           the command
//
// Everything is worked out with the unit's own code where it can run
// without touching the image: the platform library classifies the
// platform and ResetLogo converts and stores the logo, both on a scratch
// copy of the unit's hardware; the package is read by the package tool's
// reader, which walks the manifest with the updater's calls. The Bluetooth
// name is the launcher's own rule (launcher/bluetooth_name.h) on the bytes
// of the card's BTName.txt; the launcher's step itself writes the card's
// file, so only the rule is called here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "ce/text.h"
#include "common/cli.h"
#include "launcher/bluetooth_name.h"
#include "qzpkg/reader.h"
#include "sim/profile.h"

namespace unitsim {
class StreamHash;  // unitsim/snapshot.h
}

namespace unitsim::plan_parts {

// Sizes as people read them ("512 bytes", "1.5 MiB"); --json has the exact bytes.
inline std::string Bytes(std::uint64_t n) { return tools::HumanSize(n); }

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char h[4];
  for (unsigned char c : bytes) {
    std::snprintf(h, sizeof h, "%02x", c);
    out += (out.empty() ? "" : " ") + std::string(h);
  }
  return out;
}

inline std::u16string U16(const std::string& s) { return ce::FromUtf8(s); }
inline std::string Utf8(const std::u16string& s) { return ce::ToUtf8(s); }

// ---- the card (plan_card.cpp) ---------------------------------------------------------------

// An entry of the unit's file system as it is now.
struct Here {
  bool exists = false;
  bool folder = false;
  bool readOnly = false;
  std::uint64_t size = 0;
  std::filesystem::path host;
};

Here Look(const std::u16string& unitPath);
// The first `n` bytes of a file of the host (fewer when it is shorter).
std::string ReadHead(const std::filesystem::path& file, size_t n);

// ---- the launcher's steps (plan_launcher.cpp) ----------------------------------------------

struct LogoPlan {
  bool present = false;         // LOGO.bmp on the card
  std::string cardPath;         // its unit path
  int kind = 255;               // platform kind the platform library finds
  std::string route;            // "file", "raw" or "none"
  std::string converter;        // what converts it and its size rule
  int bmpWidth = 0, bmpHeight = 0, bmpBits = 0;  // from its header (0 when not a BMP)
  int result = 0;               // ResetLogo's result on the scratch unit
  bool refused = false;         // the launcher will show "UPDATE LOGO FAILED."
  std::string storedIn;         // hw/ file that receives it ("" when nothing is stored)
  std::uint64_t storedBytes = 0;
  std::string what;             // one sentence for a person
  std::string converterOutput;  // what the converter printed
};

// The boot logo: what the launcher will do with the card's LOGO.bmp, found
// by running the logo update on a scratch copy of the unit's hardware. ""
// or why the plan could not be made.
std::string PlanLogo(const std::filesystem::path& image, const std::string& card, const ce::sim::Profile& profile,
                     LogoPlan& out);

struct NamePlan {
  bool present = false;          // BTName.txt on the card
  std::string encoding;          // "UNICODE" or "ANSI", as the launcher logs it
  std::string name;              // UTF-8
  std::string field;             // the 32 bytes written
  bool settingsPresent = false;  // systemsettings_bak.ini on the card
  std::uint64_t settingsSize = 0;
  std::string settingsPath;      // its unit path
  std::string what;
};

// The Bluetooth name: what the launcher reads of the card's BTName.txt and
// writes into its settings file.
void PlanName(const std::string& card, NamePlan& out);

// ---- the updater's entries and its finish (plan_updater.cpp) -------------------------------

struct EntryPlan {
  const qzpkg::Entry* entry = nullptr;
  std::string action;      // "write new", "replace", "delete file", "delete folder", "make folder", ...
  std::string path;        // unit path it works on
  std::string effect;      // one sentence
  std::uint64_t written = 0;     // bytes written
  std::uint64_t replacedSize = 0;
  std::uint64_t freed = 0;       // bytes of files deleted or replaced
  int filesDeleted = 0;
  int foldersDeleted = 0;
  std::vector<std::string> foldersMade;
  bool fails = false;      // the unit reports a failure for it, or does not carry it out
  std::string failure;     // which
  std::vector<std::string> boxes;  // message boxes the unit shows for it, in order
  bool counted = true;     // adds a progress step
};

struct PackagePlan {
  bool updaterPresent = false;
  bool present = false;
  std::string path;               // unit path of QQ
  std::string refusal;            // the unit's message when it refuses the package
  std::int32_t total = 0;         // progress total
  int steps = 0;                  // progress steps the entries add
  std::vector<EntryPlan> entries;
  std::uint64_t written = 0, freed = 0;
  bool haveSpace = false;
  std::uint64_t freeNow = 0;
  std::string readError;
  bool changedWhileRead = false;  // readError: the package's file changed before its payloads were read
  std::shared_ptr<qzpkg::LoadedPackage> loaded;  // the package read
  std::shared_ptr<qzpkg::Plan> walk;             // its walk; the entries point into it
  // Between PlanPackageEntries and FinishPackagePlan: the package's payloads
  // to check, and what each entry's plan needs of the check.
  struct Pending;
  std::shared_ptr<Pending> pending;
};

// Every entry of the card's package in order, with its effect on the unit's
// file system as the entries before it leave it: the three steps below.
std::string PlanPackage(const std::string& card, PackagePlan& out);

// The part of PlanPackage that looks at the unit's file system: the
// package's manifest and every entry's effect, its payload not yet checked
// (the entries are not final, and the counts not made, until
// FinishPackagePlan).
std::string PlanPackageEntries(const std::string& card, PackagePlan& out);

// Reads every payload of the package and sums it, through the file opened
// by PlanPackageEntries. Touches nothing else: it may run on another
// thread while nothing else uses `out`, and while the unit runs, since the
// unit only reads its package (were the package changed in the meantime,
// FinishPackagePlan tells). `alsoHash`, given the descriptor the package is
// read through, may name a StreamHash that is to get every byte of the
// file in order, in the same reading; true when it got them all.
bool CheckPackagePayloads(PackagePlan& out, const std::function<StreamHash*(int fd)>& alsoHash = {});

// The check's findings in the entries (a payload with the wrong sum, one
// not whole in the package), then what follows from them, and the counts.
// A package whose file changed since PlanPackageEntries looked at it is
// not judged by its payloads: `readError` says so.
void FinishPackagePlan(PackagePlan& out);

struct FinishPlan {
  std::vector<std::string> steps;   // in order, one sentence each
  bool hangs = false;               // Startup.ini cannot be created: the updater stays
  bool shellStays = false;          // the shell's window does not close
};

// The updater's steps after the entries, and the shell's window.
void PlanFinish(const std::string& card, const ce::sim::Profile& profile, const PackagePlan& pkg, bool manifestRuns,
                FinishPlan& out);

// ---- the plan as a whole (plan_output.cpp) --------------------------------------------------

struct Whole {
  std::string image, card;
  bool cardPresent = false;
  LogoPlan logo;
  NamePlan name;
  PackagePlan pkg;
  FinishPlan finish;
  std::vector<std::string> failures;  // why the unit will not do all the card asks (empty: it will)
};

std::vector<std::string> Failures(const Whole& w);
std::string Text(const Whole& w);
nlohmann::ordered_json Json(const Whole& w);

}  // namespace unitsim::plan_parts
