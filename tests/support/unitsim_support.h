// unitsim_support.h - whole boots driven through unitsim for the end-to-end
// tests: an image made with `unitsim init`, its card laid out with
// `unitsim card`, then `unitsim plan`/`unitsim boot` with the JSON read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace qztest {

using Json = nlohmann::json;

// A temporary folder with a unit image in DIR/unit made by `unitsim init`.
class SimUnit {
 public:
  explicit SimUnit(const std::vector<std::string>& initArgs = {}) {
    char tmpl[] = "/tmp/qz-unitsim-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::vector<std::string> args = {"init", image().string()};
    args.insert(args.end(), initArgs.begin(), initArgs.end());
    RunResult r = Unitsim(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  ~SimUnit() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  SimUnit(const SimUnit&) = delete;
  SimUnit& operator=(const SimUnit&) = delete;

  fs::path image() const { return dir_ / "unit"; }
  fs::path fs() const { return image() / "fs"; }
  // A host file outside the image (package, logo, ...).
  fs::path Put(const std::string& name, const std::string& bytes) const {
    fs::path p = dir_ / name;
    PutFile(p, bytes);
    return p;
  }
  // A file of the unit's file system, by its host-relative path.
  void PutUnit(const std::string& relative, const std::string& bytes) const { PutFile(fs() / relative, bytes); }

  static void PutFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static RunResult Unitsim(const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return RunProgram(Program("unitsim"), {}, limit, args);
  }

  void Card(const std::vector<std::string>& cardArgs) const {
    std::vector<std::string> args = {"card", image().string()};
    args.insert(args.end(), cardArgs.begin(), cardArgs.end());
    RunResult r = Unitsim(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // unitsim boot --yes --json; the unit's pauses run 20 times faster.
  Json Boot(int& exitCode, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"boot", image().string(), "--yes", "--json", "--quiet", "--time-scale", "0.05"};
    args.insert(args.end(), extra.begin(), extra.end());
    // A hang is reported by unitsim itself, well before the test gives up.
    if (std::find(extra.begin(), extra.end(), "--timeout") == extra.end()) args.insert(args.end(), {"--timeout", "20"});
    RunResult r = Unitsim(args);
    exitCode = r.exitCode;
    EXPECT_FALSE(r.timedOut);
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j;
  }

  // unitsim plan --json; `exitCode` 1 when the plan foresees a failure.
  Json Plan(int exitCode = 0) const {
    RunResult r = Unitsim({"plan", image().string(), "--json"});
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j;
  }

 private:
  fs::path dir_;
};

// The texts of the report's message boxes.
inline std::vector<std::string> BoxTexts(const Json& report) {
  std::vector<std::string> out;
  for (const Json& b : report["message_boxes"]) out.push_back(b["text"]);
  return out;
}

// The paths under one kind of change of the report's fs ("added", ...).
inline std::vector<std::string> Changed(const Json& report, const char* kind) {
  std::vector<std::string> out;
  for (const Json& c : report["fs"][kind]) out.push_back(c["path"]);
  return out;
}

// program -> state ("exit 0", "killed") of the report's processes.
inline std::map<std::string, std::string> Ends(const Json& report) {
  std::map<std::string, std::string> out;
  if (!report["processes"].is_array()) return out;
  for (const Json& p : report["processes"]) {
    std::string state = p["state"];
    if (state == "exit") state += " " + std::to_string(p["code"].get<int>());
    out[p["program"]] = state;
  }
  return out;
}

}  // namespace qztest
