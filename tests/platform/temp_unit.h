// tests/platform/temp_unit.h - a fresh unit image for each test.
//
// Makes <tmp>/qz-unit-XXXXXX with an empty fs/, points the layer at it and
// removes it afterwards (read-only entries included).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/image.h"

class TempUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = std::filesystem::canonical(pattern);
    std::filesystem::create_directory(root_ / "fs");
    ce::host::SetUnitRoot(root_);
  }

  void TearDown() override {
    std::error_code ec;
    // Give the owner write access back so a non-root run can remove it all.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ec);
  }

  // The host path of `rel` (UTF-8, '/' separated) below fs/.
  std::filesystem::path Host(const std::string& rel) const { return root_ / "fs" / rel; }

  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }

  void WriteHost(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(Host(rel).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }

  std::string ReadHost(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Read-only as a person makes it: no write bit left.
  void MakeReadOnly(const std::string& rel) const {
    ::chmod(Host(rel).c_str(), std::filesystem::is_directory(Host(rel)) ? 0555 : 0444);
  }

  bool HostExists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(Host(rel), ec));
  }

  std::filesystem::path root_;  // the image folder (canonical)
};
