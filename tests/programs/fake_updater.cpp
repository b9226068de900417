// fake_updater - a stand-in for the updater on the card, for end-to-end
// tests of the launcher. It records its start in run/fake_updater.log of
// the unit image (with the unit path it was started as), waits
// FAKE_UPDATER_MS real milliseconds if set, and exits with FAKE_UPDATER_EXIT
// (default 0).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main() {
  const char* root = std::getenv("UNIT_ROOT");
  const char* module = std::getenv("UNIT_MODULE");
  if (root) {
    std::ofstream log(std::string(root) + "/run/fake_updater.log", std::ios::app);
    log << "started " << (module ? module : "?") << "\n";
  }
  if (const char* ms = std::getenv("FAKE_UPDATER_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  const char* code = std::getenv("FAKE_UPDATER_EXIT");
  return code ? std::atoi(code) : 0;
}
