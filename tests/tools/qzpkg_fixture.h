// qzpkg_fixture.h - what the qzpkg tests share: a scratch folder, the tool
// run as a real program, packages made by hand (the layout written out here,
// independently of the tool) and the unit's word sum.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "markup/scramble.h"
#include "unit_fixture.h"

namespace qzpkgtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::size_t kLengthWordAt = 1989;
inline constexpr std::size_t kManifestAt = 2013;

// The unit's checksum, written out independently of the tool.
inline std::uint32_t WordSum(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    sum += static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
  return sum;
}

inline std::string Hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

inline std::string HexByte(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
  return text;
}

class QzpkgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qzpkg_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                        "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const fs::path& relative, const std::string& bytes) const {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static qztest::RunResult Run(const std::vector<std::string>& args) {
    return qztest::RunProgram(qztest::Program("qzpkg"), {}, 120s, args);
  }
  // A package made by hand: filler, the length word (L = the manifest's
  // size unless `length` is given), the manifest (code page 936 bytes),
  // four filler bytes and the payload, every byte stored with `constant`.
  fs::path HandMade(const std::string& name, const std::string& manifest, const std::string& payload,
                    unsigned constant = kPackageScramble, std::optional<std::uint32_t> length = {}) const {
    std::string plain(kManifestAt, '\0');
    const std::uint32_t l = length.value_or(static_cast<std::uint32_t>(manifest.size()));
    for (int i = 0; i < 4; ++i) plain[kLengthWordAt + i] = static_cast<char>(l >> (8 * i));
    plain += manifest + std::string(4, '\0') + payload;
    return Write(name, Stored(plain, constant));
  }
  static std::string Stored(const std::string& plain, unsigned constant) {
    std::string out(plain);
    for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) - constant);
    return out;
  }

  fs::path dir_;
};

}  // namespace qzpkgtest
