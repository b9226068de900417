// commands.h - the subcommands of qzpkg, one source file each. Each returns
// the exit code of exit_codes.h: 0 done, 1 the unit will fail (for xml: the
// manifest is not well formed), 2 bad usage, input that cannot be read, or
// output that cannot be written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/command.h"
#include "common/exit_codes.h"
#include "common/scramble_option.h"

namespace qzpkg {

// Each command's file adds the command to qzpkg's command line (main.cpp
// lists them): its options, its help and what runs.
tools::Command AddXmlCommand(CLI::App& app);
tools::Command AddBuildCommand(CLI::App& app);
tools::Command AddManifestCommand(CLI::App& app);
tools::Command AddExtractCommand(CLI::App& app);
tools::Command AddInfoCommand(CLI::App& app);
tools::Command AddVerifyCommand(CLI::App& app);
tools::Command AddListCommand(CLI::App& app);
tools::Command AddDiffCommand(CLI::App& app);

// The help of --scramble (scramble_help.cpp): build's (a byte) and that of
// the commands that read a package (a byte, or auto). The option's text is
// read by tools::ParseScramble (tools/common/scramble_option.h).
std::string ScrambleHelp();
std::string ReadScrambleHelp();

struct XmlOptions {
  std::filesystem::path file;          // host path of a manifest or a package
  std::optional<std::int64_t> offset;  // byte offset of a scrambled slice (> 0)
  std::optional<std::int64_t> size;    // bytes in that slice
  std::optional<unsigned> scramble;    // scramble constant of the package (default: the built one)
  bool scrambleAuto = false;           // find the constant from the package's length word
  bool index = false;                  // also print every element record
};

int Xml(const XmlOptions& options);

struct BuildOptions {
  std::filesystem::path tree;              // host folder that mirrors the unit's file system
  std::optional<std::filesystem::path> list;  // instead of the tree and options: a list (build_list.h)
  std::filesystem::path output;            // the package to write
  std::vector<std::string> deleteFiles;    // unit paths of files to delete
  std::vector<std::string> deleteFolders;  // unit paths of folders to delete
  std::vector<std::string> makeFolders;    // unit paths of folders to create
  std::optional<std::int64_t> total;       // TOTAL (default: the number of entries)
  unsigned scramble = 0;                   // scramble constant
  bool force = false;                      // write what the unit cannot carry out all the same
};
int Build(const BuildOptions& options);

struct ManifestOptions {
  std::filesystem::path package;  // the package to read
  tools::ScrambleChoice scramble;  // scramble constant
};
int Manifest(const ManifestOptions& options);

struct ExtractOptions {
  std::filesystem::path package;  // the package to read
  std::filesystem::path dir;      // host folder the unit paths are written under
  tools::ScrambleChoice scramble;  // scramble constant
};
int Extract(const ExtractOptions& options);

struct InfoOptions {
  std::filesystem::path package;  // the package to read
  tools::ScrambleChoice scramble;  // scramble constant
  bool json = false;              // JSON instead of text
};
int Info(const InfoOptions& options);

struct VerifyOptions {
  std::filesystem::path package;  // the package to read
  tools::ScrambleChoice scramble;  // scramble constant
  bool json = false;              // JSON, with a SHA-256 of every payload
};
int Verify(const VerifyOptions& options);

struct ListOptions {
  std::filesystem::path package;  // the package to read
  tools::ScrambleChoice scramble;  // scramble constant
  bool longFormat = false;        // kind and size of each entry, passed-over entries too
};
int List(const ListOptions& options);

struct DiffOptions {
  std::filesystem::path first;   // the package a unit has had
  std::filesystem::path second;  // the package to compare with it
  tools::ScrambleChoice scramble;  // scramble constant of both (auto: found for each)
};
int Diff(const DiffOptions& options);

}  // namespace qzpkg
