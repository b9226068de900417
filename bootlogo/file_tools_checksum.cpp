// file_tools_checksum.cpp - WriteFileChecksum: stores at an offset of a file
// the sum, modulo 2^32, of all its other little-endian 32-bit words. The
// word at the offset never enters the sum, so a second run stores the same
// value, and a reader checks the file by adding up all of its words: the
// total is twice the stored word exactly when the file is intact.
#include <cstdio>
#include <cstring>

#include "file_tools_internal.h"

using namespace ce;

namespace {

[[noreturn]] void RefuseIo(FILE* file, const char* path) {
  std::printf("File %s read or write Error !\n", path);
  FileToolExit(file, nullptr, FILETOOL_IO_ERROR);
}

DWORD WordAt(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

}  // namespace

int WriteFileChecksum(const char* path, const char* offsetText) {
  return WriteFileChecksumWith(FileToolOpenUnitFile, path, offsetText);
}

int WriteFileChecksumWith(FILETOOL_OPEN_PROC open, const char* path, const char* offsetText) {
  if (!open) open = FileToolOpenUnitFile;
  const char* shownPath = path ? path : "";

  FILE* file = path ? open(path, "r+b") : nullptr;
  if (!file) {
    std::printf("File %s open Error !\n", shownPath);
    FileToolExit(nullptr, nullptr, FILETOOL_SOURCE_OPEN);
  }

  if (std::fseek(file, 0, SEEK_END) != 0) RefuseIo(file, shownPath);
  const long measured = std::ftell(file);
  if (measured < 0) RefuseIo(file, shownPath);
  const unsigned long long length = static_cast<unsigned long long>(measured);

  DWORD offset = 0;
  if (!ParseNumberText(offsetText, &offset)) {
    std::printf("\nAddr must be 10 radix or 16 radix !\n");
    FileToolExit(file, nullptr, FILETOOL_BAD_NUMBER);
  }
  // In 64 bits: an offset within 4 of 2^32 must not wrap into the file.
  const unsigned long long first = offset;
  if (first + 4 > length) {
    std::printf("\nAddrees tool long, It is out of file %s !\n", shownPath);
    FileToolExit(file, nullptr, FILETOOL_START_TOO_LARGE);
  }

  if (std::fseek(file, 0, SEEK_SET) != 0) RefuseIo(file, shownPath);
  BYTE buffer[FILETOOL_BLOCK_SIZE];
  std::memset(buffer, 0, sizeof buffer);
  DWORD sum = 0;
  unsigned long long blockOffset = 0;
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got == 0) break;
    // The missing bytes of an incomplete last word count as zero, never as
    // what the buffer held from the block before.
    const size_t whole = (got + 3) & ~size_t(3);
    std::memset(buffer + got, 0, whole - got);
    for (size_t i = 0; i < whole; i += 4) {
      const unsigned long long wordOffset = blockOffset + i;
      if (wordOffset >= first && wordOffset <= first + 3) continue;
      sum += WordAt(buffer + i);
    }
    blockOffset += got;
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file)) RefuseIo(file, shownPath);

  const BYTE stored[4] = {BYTE(sum), BYTE(sum >> 8), BYTE(sum >> 16), BYTE(sum >> 24)};
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) RefuseIo(file, shownPath);
  if (std::fwrite(stored, 1, sizeof stored, file) != sizeof stored) RefuseIo(file, shownPath);
  if (std::fclose(file) != 0) RefuseIo(nullptr, shownPath);
  return FILETOOL_OK;
}
