// commands.h - the subcommands of unitsim. Each returns the exit code of
// exit_codes.h: 0 done, 1 the unit failed or will fail, 2 bad usage, a
// broken unit image, or a file that cannot be read or written.
// snapshot and report are in snapshot.h and report.h.
#pragma once

#include <spawn.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/command.h"
#include "common/exit_codes.h"

namespace CLI {
class Option;
}

namespace unitsim {

// Each command's file adds the command to unitsim's command line (main.cpp
// lists them): its options, its help and what runs. snapshot and report:
// report.h.
tools::Command AddInitCommand(CLI::App& app);
tools::Command AddCheckCommand(CLI::App& app);
tools::Command AddCardCommand(CLI::App& app);
tools::Command AddDsk9Command(CLI::App& app);
tools::Command AddLogoCommand(CLI::App& app);
tools::Command AddPlanCommand(CLI::App& app);
tools::Command AddBootCommand(CLI::App& app);

// Initializes `attr` for a step unitsim starts (a unit's shell, a
// variant's unitsim): no signal blocked, and Ctrl-C, termination, a closed
// pipe and a hang-up at their default actions, whatever unitsim does with
// them itself. boot.cpp.
void ChildSignals(posix_spawnattr_t& attr);
tools::Command AddMatrixCommand(CLI::App& app);

struct InitOptions {
  std::filesystem::path dir;            // the image folder to make
  std::optional<std::string> platform;  // platform text of CBN1:
  std::optional<std::string> screen;    // "WxH"
  std::string cardFolder = "Storage Card";
  bool noCard = false;                  // no card in the slot: its folder is not made
  std::vector<std::string> sets;        // "SECTION.KEY=VALUE" for unit.ini, in order
  bool force = false;                   // write into a folder that is not empty
  std::optional<std::filesystem::path> from;      // a folder whose copy the file system starts as
  std::optional<std::filesystem::path> readOnly;  // unit paths to make read-only, one a line
};

int Init(const InitOptions& options);

// unitsim init --from: what is copied into the image's fs/, checked before
// anything is made (no links, every read-only line names a copied file).
struct UnitCopy {
  std::filesystem::path from;                    // the folder copied
  std::vector<std::filesystem::path> folders;    // relative to it
  std::vector<std::filesystem::path> files;      // relative to it
  std::set<std::filesystem::path> readOnly;      // the files the list names
};
std::string PrepareUnitCopy(const std::filesystem::path& from,
                            const std::optional<std::filesystem::path>& readOnlyList, UnitCopy& copy);
// Makes the folders and copies the files (read-only as listed, every other
// file writable). "" or what went wrong; `report` says what was copied.
std::string CopyUnitFiles(const UnitCopy& copy, const std::filesystem::path& fsDir, std::string& report);

// A folder name the unit's file system accepts, one path component.
bool GoodFolderName(const std::string& name);

// "800x480" -> width and height within the profile's limits (init.cpp).
bool ParseScreen(std::string_view text, int& width, int& height);
int Check(const std::filesystem::path& dir);

// Lays out hw/dsk9.bin of an image: the chain text given, or the image's
// unit.ini dsk9_chain.
int Dsk9(const std::filesystem::path& dir, const std::optional<std::string>& chain);

struct LogoOptions {
  std::filesystem::path dir;   // render: the unit image ("" with --bmp)
  std::filesystem::path bmp;   // convert: the BMP on the host ("" to render)
  std::optional<int> kind;     // platform kind; render: default from unit.ini
  std::string screen = "800x480";  // convert: the screen, "WxH"
  std::filesystem::path out;   // .png, or .raw when converting
};

// Renders the logo an image stores as a PNG, or converts a BMP as a
// platform kind would (logo.cpp).
int Logo(const LogoOptions& options);

struct CardOptions {
  std::filesystem::path dir;                     // the unit image
  std::optional<std::filesystem::path> updater;  // program copied as Instar_noauto.exe (default: Instar beside unitsim)
  bool noUpdater = false;                        // leave the updater out
  std::optional<std::filesystem::path> package;  // QQ
  std::optional<std::filesystem::path> logo;     // LOGO.bmp: a BMP, or a PNG converted for the unit
  std::optional<std::string> btname;             // BTName.txt made from this text (UTF-8)
  std::optional<std::filesystem::path> btnameFile;  // BTName.txt copied as it is
  std::optional<std::filesystem::path> settings;    // systemsettings_bak.ini and SystemSettings_Bak.ini
  std::optional<std::filesystem::path> installOs;   // Install-OS.ini
  std::optional<std::filesystem::path> checksum;    // checksum.txt
  bool autoMarker = false;                       // AutoUpdateAp.ini beside the updater
  bool noAuto = false;                           // remove AutoUpdateAp.ini
  bool force = false;                            // place a logo that is not a BMP (nor a PNG that converts) as it is
};

// What the launcher's converter will make of a logo file: "" when it is a
// whole BMP; else why not. `refuse` tells a file that is no BMP at all from
// one cut short (whose missing pixels the unit stores black) (card.cpp).
std::string LogoProblem(const std::filesystem::path& file, bool& refuse);

// Lays out the storage card of an image (card.cpp).
int Card(const CardOptions& options);

// The options of `unitsim card` but DIR, added to a command: card itself,
// and matrix, which lays out the same card on many images. One list, so
// that both take the same options with the same help and exclusions.
class CardOptionSet {
 public:
  // `group`: the heading the options stand under in --help ("" the command's own).
  CardOptionSet(CLI::App* command, const std::string& group);
  // After parsing: the options given, set in `card` (its dir is kept).
  void Fill(CardOptions& card) const;
  bool AnyGiven() const;
  // The options given, as they were typed, for a `unitsim card` of its own.
  std::vector<std::string> Arguments() const;
  const std::vector<CLI::Option*>& Options() const;

 private:
  struct Given;
  std::shared_ptr<Given> g_;
};

inline constexpr double kDefaultBootTimeout = 60;  // seconds of wall-clock time

struct BootOptions {
  std::filesystem::path dir;             // the unit image
  std::optional<double> timeScale;       // UNIT_TIME_SCALE for the programs (default: inherited)
  bool yes = false;                      // answer every message box at once
  bool json = false;                     // the report as JSON
  bool quiet = false;                    // no progress lines on stderr
  double timeout = kDefaultBootTimeout;  // a boot not over by then is reported as hanging
  bool gui = false;                      // the Windows build under Wine, real dialogs
  std::optional<std::filesystem::path> screenshot;  // --gui: PNG files named after this one
  std::optional<std::filesystem::path> winBin;      // --gui: the Windows build's programs
};

// One boot of the image: shell, launcher, updater; power-off; the report.
// 0 the boot finished, 1 it did not (or the image is not usable), 2 usage.
int Boot(const BootOptions& options);

struct PlanOptions {
  std::filesystem::path dir;  // the unit image
  bool json = false;          // print JSON
};

// What the next boot will do to the image (plan.cpp).
int Plan(const PlanOptions& options);

// What a boot of the image should do, worked out by the plan before it
// (plan.cpp), and checked against the image after it.
namespace plan_parts {
struct PackagePlan;
}
class StreamHash;  // unitsim/snapshot.h

struct BootExpectations {
  struct Entry {
    int number = 0;              // entry number of the manifest
    std::string action;          // the plan's action ("write new", "replace", "delete file", "make folder", ...)
    std::string path;            // the unit path it works on
    std::uint64_t size = 0;      // installs: LEN
    bool predictedFailure = false;  // the plan said the unit will not carry it out
    std::string reason;          // why
  };
  bool updaterOnCard = false;    // Instar_noauto.exe on the card: the launcher's pass starts it
  bool packageOnCard = false;    // QQ on the card (installed only by the updater)
  std::vector<Entry> entries;    // the package's entries, when the manifest runs
  bool nameFile = false;         // BTName.txt on the card
  std::string nameField;         // the 32 bytes the launcher writes at offset 236
  std::string settingsPath;      // the card's systemsettings_bak.ini
  std::string nameWhyNot;        // why the name will not be written ("" when it will)
  std::string logo;              // what the launcher will do with LOGO.bmp ("" when the card has none)
  std::string packageNote;       // the package changed before its payloads were checked ("" when not)
  // From ForeseeBoot to FinishForeseen: the package's plan, its payloads
  // not yet checked (`entries` is empty until then).
  std::shared_ptr<plan_parts::PackagePlan> package;
};
// What a boot of the image should do, in three steps. Before the boot, the
// part that looks at the unit: all but the package's payloads. Needs the
// unit root set to `image` (and leaves it so).
BootExpectations ForeseeBoot(const std::filesystem::path& image);
// Reads and sums the package's payloads through the file ForeseeBoot
// opened. It may run on another thread while the unit boots (the unit only
// reads its package) and while nothing else uses `x`. `alsoHash`: as for
// plan_parts::CheckPackagePayloads (the package's every byte to a hash in
// the same reading); true when the hash got them all.
bool CheckForeseenPayloads(BootExpectations& x, const std::function<StreamHash*(int fd)>& alsoHash = {});
// The entries, with what the payloads' check found (checking them first if
// CheckForeseenPayloads did not run). Before EntriesNotCarriedOut.
void FinishForeseen(BootExpectations& x);
// After the boot: the entries not carried out ("\path: reason") and what
// became of the Bluetooth name ("" without BTName.txt); `nameWritten` tells
// whether the field holds the name.
std::vector<std::string> EntriesNotCarriedOut(const BootExpectations& expected);
std::string BluetoothOutcome(const BootExpectations& expected, bool& nameWritten);

// The card's folder name as the unit's programs will find it in the
// registry of the image set by SetUnitRoot ("Storage Card" when it names
// none or not as a string).
std::string CardFolderName();

}  // namespace unitsim
