// filetrim - the console tool behind ResizeFile (FileTrim.exe on the unit),
// for files of this computer.
//
//   filetrim SourceFile TargetFile StartAddr NewSize [FillValue]
//
// The same ResizeFile code as the launcher's, with one difference: the two
// files are ordinary host paths (relative to the current folder or
// absolute), not unit paths, so a person can cut or pad any file, including
// a working file of a unit image under its fs/ folder. UNIT_ROOT is not used.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "file_tools.h"

namespace {

namespace fs = std::filesystem;

// Host files only; a folder opens as a stream on POSIX but is no file here.
FILE* OpenHostFile(const char* path, const char* mode) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return nullptr;
  return std::fopen(path, mode);
}

// True when both names exist and are one file (links, "./", case on some
// file systems): creating the target would empty the source before it is read.
bool SameFile(const char* source, const char* target) {
  std::error_code ec;
  const bool same = fs::equivalent(source, target, ec);
  return !ec && same;
}

void PrintHostNotes() {
  std::printf(
      "\nfiletrim works on files of this computer: SourceFile and TargetFile are\n"
      "ordinary paths, relative to the current folder or absolute (for a file of a\n"
      "unit image, name it under the image's fs/ folder). UNIT_ROOT is not used.\n"
      "StartAddr, NewSize and FillValue are decimal (262144) or hexadecimal (0x40000).\n"
      "The target holds NewSize bytes: the source from StartAddr on, then copies of\n"
      "the low byte of FillValue, which is needed only when the new file runs past\n"
      "the end of the source.\n"
      "\nExit codes:\n"
      "\t0  done\n"
      "\t1  wrong number of arguments\n"
      "\t2  SourceFile cannot be opened\n"
      "\t3  TargetFile cannot be created, or is SourceFile itself\n"
      "\t4  a number is neither decimal nor 0x hexadecimal, or FillValue is missing\n"
      "\t   when it is needed\n"
      "\t5  StartAddr is 0xFFFFFFFF or more\n"
      "\t6  NewSize is 0xFFFFFFFF or more\n"
      "\t7  StartAddr + NewSize runs past 4 GiB\n"
      "\t8  a read or write failed (the target may be incomplete)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      PrintFileTrimUsage();
      PrintHostNotes();
      return FILETOOL_OK;
    }
  }
  if (argc < 5 || argc > 6) {
    PrintFileTrimUsage();
    std::fflush(stdout);
    return FILETOOL_USAGE;
  }
  if (SameFile(argv[1], argv[2])) {
    PrintFileTrimUsage();
    std::printf("\nOutput file create fail!\n");
    std::printf("TargetFile is SourceFile itself; it would be emptied before it is read.\n");
    std::fflush(stdout);
    return FILETOOL_TARGET_CREATE;
  }
  return ResizeFileWith(OpenHostFile, argv[1], argv[2], argv[3], argv[4],
                        argc == 6 ? argv[5] : nullptr);
}
