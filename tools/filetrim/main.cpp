// filetrim - the console tool behind ResizeFile (FileTrim.exe on the unit),
// for files of this computer.
//
//   filetrim SourceFile TargetFile StartAddr NewSize [FillValue]
//
// The same ResizeFile code as the launcher's, with these differences: the
// two files are ordinary host paths (relative to the current folder or
// absolute), not unit paths, so a person can cut or pad any file, including
// a working file of a unit image under its fs/ folder (UNIT_ROOT is not
// used); every argument is checked before the target is touched, so a typo
// never empties a file; a refused argument is told in one line naming it
// ("filetrim: ..."), with the tool's exit code; and the note that FillValue
// is ignored appears only when one was given.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "bootlogo/file_tools.h"

namespace {

namespace fs = std::filesystem;
using ce::DWORD;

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
      "Every argument is checked before TargetFile is touched; a refused one is named\n"
      "in one line on standard error. filetrim --version prints the version.\n"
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

// One line on standard error naming what was refused; the exit code.
int Refused(int code, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "filetrim: %s\n", what.c_str());
  return code;
}

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// The reason a host file cannot be used, from errno or the file's kind.
std::string Reason(const char* path, int error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "is a folder";
  return std::strerror(error);
}

// StartAddr or NewSize: a number that is not 0xFFFFFFFF or more.
bool ParseBounded(const char* name, const char* text, int tooLarge, DWORD* value, int* code,
                  std::string* why) {
  if (!ParseNumberText(text, value)) {
    *code = FILETOOL_BAD_NUMBER;
    *why = std::string(name) + " " + Quoted(text) + " is not a number (decimal, or hexadecimal after 0x)";
    return false;
  }
  if (*value == 0xFFFFFFFF) {
    *code = tooLarge;
    *why = std::string(name) + " " + Quoted(text) + " is too large (at most 0xFFFFFFFE)";
    return false;
  }
  return true;
}

// Every argument checked in the order the tool reads them, before the target
// is created: 0 when all of them can be used, else the exit code after its
// one line.
int CheckArguments(char** argv, int argc) {
  const char* sourcePath = argv[1];
  const char* targetPath = argv[2];
  const char* fillText = argc == 6 ? argv[5] : nullptr;

  FILE* source = OpenHostFile(sourcePath, "rb");
  if (!source) {
    const int error = errno;
    return Refused(FILETOOL_SOURCE_OPEN, "SourceFile " + Quoted(sourcePath) + " cannot be opened: " +
                                              Reason(sourcePath, error));
  }
  long measured = -1;
  if (std::fseek(source, 0, SEEK_END) == 0) measured = std::ftell(source);
  std::fclose(source);
  if (measured < 0)
    return Refused(FILETOOL_IO_ERROR, "SourceFile " + Quoted(sourcePath) + " cannot be read to its end");
  const unsigned long long length = static_cast<unsigned long long>(measured);

  int code = 0;
  std::string why;
  DWORD start = 0, size = 0;
  if (!ParseBounded("StartAddr", argv[3], FILETOOL_START_TOO_LARGE, &start, &code, &why) ||
      !ParseBounded("NewSize", argv[4], FILETOOL_SIZE_TOO_LARGE, &size, &code, &why))
    return Refused(code, why);
  if (size > 0xFFFFFFFF - start)
    return Refused(FILETOOL_END_TOO_LARGE, "StartAddr " + Quoted(argv[3]) + " + NewSize " + Quoted(argv[4]) +
                                               " runs past 4 GiB");
  const bool fillNeeded = size != 0 && !(start <= length && start + size <= length);
  DWORD fill = 0;
  if (fillNeeded && !fillText)
    return Refused(FILETOOL_BAD_NUMBER, "FillValue is needed: the new file runs past the end of SourceFile");
  if (fillNeeded && !ParseNumberText(fillText, &fill))
    return Refused(FILETOOL_BAD_NUMBER,
                   "FillValue " + Quoted(fillText) + " is not a number (decimal, or hexadecimal after 0x)");

  if (SameFile(sourcePath, targetPath))
    return Refused(FILETOOL_TARGET_CREATE, "TargetFile " + Quoted(targetPath) +
                                               " is SourceFile itself; it would be emptied before it is read");
  // Opened for appending, so that an existing target keeps its bytes until
  // the copy starts.
  std::error_code ec;
  const bool existed = fs::exists(targetPath, ec);
  FILE* target = OpenHostFile(targetPath, "ab");
  if (!target) {
    const int error = errno;
    return Refused(FILETOOL_TARGET_CREATE, "TargetFile " + Quoted(targetPath) + " cannot be created: " +
                                                Reason(targetPath, error));
  }
  std::fclose(target);
  if (!existed) fs::remove(targetPath, ec);
  return 0;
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
    if (arg == "--version") {
      std::printf("filetrim %s (File Size change Tool Ver 1.02)\n", QZ_VERSION);
      return FILETOOL_OK;
    }
  }
  if (argc < 5 || argc > 6)
    return Refused(FILETOOL_USAGE, std::string(argc < 5 ? "too few" : "too many") +
                                       " arguments; usage: filetrim SourceFile TargetFile StartAddr NewSize "
                                       "[FillValue] (filetrim --help tells more)");
  if (const int code = CheckArguments(argv, argc)) return code;
  // Checked: what remains to refuse is a read or a write that fails.
  return ResizeFileWith(OpenHostFile, argv[1], argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr,
                        FILETOOL_NOTE_IGNORED_FILL_WHEN_GIVEN);
}
