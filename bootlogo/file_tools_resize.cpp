// file_tools_resize.cpp - ResizeFile: writes a new file from a stretch of a
// source file, cutting it, filling it up with one byte past the source's
// end, or both. The body of the console tool FileTrim, so it reports like
// one: the usage block and a reason on standard output, then the exit code.
#include <cstdio>
#include <cstring>

#include "file_tools_internal.h"

using namespace ce;

namespace {

void PrintReason(int code) {
  switch (code) {
    case FILETOOL_SOURCE_OPEN:
      std::printf("\nSource file open fail!\n");
      break;
    case FILETOOL_TARGET_CREATE:
      std::printf("\nOutput file create fail!\n");
      break;
    case FILETOOL_BAD_NUMBER:
      std::printf("\nNumber format Invalid!");
      std::printf("\nSupport 10 radix or 16 radix only !\n");
      break;
    case FILETOOL_START_TOO_LARGE:
      std::printf("\nStart address too large !\n");
      break;
    case FILETOOL_SIZE_TOO_LARGE:
      std::printf("\nNew File length too large !\n");
      break;
    case FILETOOL_END_TOO_LARGE:
      std::printf("\nNew file length or Start Address too large !\n");
      break;
    case FILETOOL_IO_ERROR:
      std::printf("\nFile read or write fail!\n");
      break;
    default:
      break;
  }
}

[[noreturn]] void Refuse(FILE* source, FILE* target, int code) {
  PrintFileTrimUsage();
  PrintReason(code);
  FileToolExit(source, target, code);
}

}  // namespace

void PrintFileTrimUsage() {
  std::printf("File Size change Tool Ver 1.02 32Bit(support long filename)\n");
  std::printf("\nUsage: FileTrim.exe SourceFile TargetFile StartAddr NewSize [FillValue]\n");
  std::printf("Parameters:\n");
  std::printf("\tSourceFile------source file name\n");
  std::printf("\tTargetFile------target output file\n");
  std::printf("\tStartAddr ------start address for new file in source file\n");
  std::printf("\tNewSize   ------new file size\n");
  std::printf("\tFillValue ------only use when extend file!\n");
}

int ResizeFile(const char* source, const char* target, const char* start, const char* size,
               const char* fill) {
  return ResizeFileWith(FileToolOpenUnitFile, source, target, start, size, fill);
}

int ResizeFileWith(FILETOOL_OPEN_PROC open, const char* sourcePath, const char* targetPath,
                   const char* startText, const char* sizeText, const char* fillText,
                   FILETOOL_FILL_NOTE fillNote) {
  if (!open) open = FileToolOpenUnitFile;

  FILE* source = sourcePath ? open(sourcePath, "rb") : nullptr;
  if (!source) Refuse(nullptr, nullptr, FILETOOL_SOURCE_OPEN);
  FILE* target = targetPath ? open(targetPath, "wb") : nullptr;
  if (!target) Refuse(source, nullptr, FILETOOL_TARGET_CREATE);

  // A source that cannot be measured cannot be copied either.
  if (std::fseek(source, 0, SEEK_END) != 0) Refuse(source, target, FILETOOL_IO_ERROR);
  const long measured = std::ftell(source);
  if (measured < 0) Refuse(source, target, FILETOOL_IO_ERROR);
  const unsigned long long length = static_cast<unsigned long long>(measured);

  DWORD start = 0;
  if (!ParseNumberText(startText, &start)) Refuse(source, target, FILETOOL_BAD_NUMBER);
  if (start == 0xFFFFFFFF) Refuse(source, target, FILETOOL_START_TOO_LARGE);
  DWORD size = 0;
  if (!ParseNumberText(sizeText, &size)) Refuse(source, target, FILETOOL_BAD_NUMBER);
  if (size == 0xFFFFFFFF) Refuse(source, target, FILETOOL_SIZE_TOO_LARGE);
  if (size > 0xFFFFFFFF - start) Refuse(source, target, FILETOOL_END_TOO_LARGE);  // wraps at 2^32
  const DWORD end = start + size;

  if (size == 0) {
    std::printf("\nNew file length is 0 bytes , others parameters ignored !\n");
    std::fclose(source);
    if (std::fclose(target) != 0) Refuse(nullptr, nullptr, FILETOOL_IO_ERROR);
    return FILETOOL_OK;
  }

  BYTE fillByte = 0;
  if (start <= length && end <= length) {
    if (fillText || fillNote == FILETOOL_NOTE_IGNORED_FILL_ALWAYS)
      std::printf("\nNew file not need fill! Para. FillValue  ignored !\n");
  } else {
    // Needed now, so a missing fill text is refused like a malformed one.
    DWORD fill = 0;
    if (!ParseNumberText(fillText, &fill)) Refuse(source, target, FILETOOL_BAD_NUMBER);
    fillByte = static_cast<BYTE>(fill & 0xFF);
  }

  // start < length means it fits the stream's offset type, as the length did.
  if (start < length && std::fseek(source, static_cast<long>(start), SEEK_SET) != 0)
    Refuse(source, target, FILETOOL_IO_ERROR);

  BYTE buffer[FILETOOL_BLOCK_SIZE];
  std::memset(buffer, 0, sizeof buffer);
  DWORD position = start;
  while (position < end) {
    DWORD block = end - position;
    if (block > FILETOOL_BLOCK_SIZE) block = FILETOOL_BLOCK_SIZE;
    if (position < length) {
      if (block > length - position) block = static_cast<DWORD>(length - position);
      // A short read (the source shrank, or a read error) must not pass
      // whatever the buffer held before into the target as if it were data.
      if (std::fread(buffer, 1, block, source) != block) Refuse(source, target, FILETOOL_IO_ERROR);
    } else {
      std::memset(buffer, fillByte, block);
    }
    if (std::fwrite(buffer, 1, block, target) != block) Refuse(source, target, FILETOOL_IO_ERROR);
    position += block;
  }

  std::fclose(source);
  // The last block reaches the file only now: a full disk shows up here.
  if (std::fclose(target) != 0) Refuse(nullptr, nullptr, FILETOOL_IO_ERROR);
  return FILETOOL_OK;
}
