// core/image.cpp - finding and checking the unit image; run/ files.
#include "core/image.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "core/backend.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/registry_store.h"
#include "sim/profile.h"

namespace fs = std::filesystem;

namespace ce::host {

namespace {

// Finds the unit image folder on first use and keeps the result, under one mutex that also guards
// the program name and the reset hooks. SetUnitRoot drops the kept image, so the next Image() call
// resolves the new root. StartUnit checks the settings and the image at program start and throws
// at the first one that fails, while AppendRunFile does nothing when there is no image.
struct State {
  std::mutex lock;
  std::optional<fs::path> rootOverride;  // SetUnitRoot
  std::optional<UnitImage> image;        // resolved image
  std::vector<ResetHook> hooks;          // SetUnitRoot listeners
  std::string program;                   // name in the logs
};

State& state() {
  static State* s = new State;  // lives through exit handlers
  return *s;
}

UnitImage Resolve(const fs::path& given) {
  std::error_code ec;
  fs::path root = fs::absolute(given, ec);
  if (ec || !fs::is_directory(root, ec))
    throw ImageError("unit image " + given.string() + ": no such folder (set UNIT_ROOT)");
  UnitImage img;
  img.root = fs::canonical(root, ec);
  if (ec) throw ImageError("unit image " + root.string() + ": " + ec.message());
  fs::path fsDir = img.root / "fs";
  if (!fs::is_directory(fsDir, ec))
    throw ImageError("unit image " + img.root.string() + ": has no fs/ folder (make one with unitsim init)");
  // fs may itself be a link, so this path can lie outside root; hw and run are only joined, as
  // they need not exist yet.
  img.fs = fs::canonical(fsDir, ec);
  if (ec) throw ImageError("unit image " + fsDir.string() + ": " + ec.message());
  img.hw = img.root / "hw";
  img.run = img.root / "run";
  return img;
}

fs::path DefaultRoot() {
  fs::path set = UnitRootSetting();
  if (!set.empty()) return set;
  return fs::current_path() / "unit";
}

}  // namespace

const UnitImage& Image() {
  State& s = state();
  std::lock_guard g(s.lock);
  // If Resolve throws, nothing is kept and the next call tries again. The returned reference
  // points into the state, so it is good only until the next SetUnitRoot.
  if (!s.image) s.image = Resolve(s.rootOverride ? *s.rootOverride : DefaultRoot());
  return *s.image;
}

void SetUnitRoot(const fs::path& root) {
  std::vector<ResetHook> hooks;
  {
    State& s = state();
    std::lock_guard g(s.lock);
    s.rootOverride = root;
    s.image.reset();
    hooks = s.hooks;
  }
  // Runs on a copy with the lock released: a hook that calls Image() or AddResetHook would
  // otherwise deadlock on the mutex.
  for (ResetHook h : hooks) h();
}

void AddResetHook(ResetHook hook) {
  State& s = state();
  std::lock_guard g(s.lock);
  s.hooks.push_back(hook);
}

void StartUnit(const std::string& programName) {
  SetProgramName(programName);
  const char* scale = std::getenv("UNIT_TIME_SCALE");
  double v;
  // Only checks the text, the parsed value is not used here; an unset or empty variable passes.
  if (scale && *scale && !ParseTimeScale(scale, v))
    throw ImageError(std::string("UNIT_TIME_SCALE=") + scale +
                     ": not a positive number (real seconds per unit second, e.g. 0.01)");
  const UnitImage& img = Image();
  std::error_code ec;
  fs::create_directories(img.run, ec);
  if (ec) throw ImageError(img.run.string() + ": cannot create: " + ec.message());
  fs::create_directories(img.hw, ec);
  if (ec) throw ImageError(img.hw.string() + ": cannot create: " + ec.message());
  (void)ce::sim::GetProfile();  // throws with file and line
  CheckRegistryFile();          // throws with file and line
  ConfigureFaultsFromSetting(); // throws naming the rule
}

const std::string& ProgramName() {
  State& s = state();
  std::lock_guard g(s.lock);
  // The fallback is kept once found; setting an empty name makes the next call find it again.
  if (s.program.empty()) {
    const std::string self = SelfFileName();
    s.program = self.empty() ? std::string("program") : self;
  }
  return s.program;
}

void SetProgramName(const std::string& name) {
  State& s = state();
  std::lock_guard g(s.lock);
  s.program = name;
}

void AppendRunFile(const char* fileName, const std::string& bytes) {
  fs::path path;
  try {
    path = Image().run / fileName;
  } catch (const ImageError&) {
    return;  // no image: nothing to record into
  }
  AppendToFile(path, bytes);
}

}  // namespace ce::host
