// filetrim_texts.h - what the file resize tool prints, for the tests of
// ResizeFile and of filetrim.
#pragma once

#include <string>

namespace qztest {

inline const std::string kFileTrimUsage =
    "File Size change Tool Ver 1.02 32Bit(support long filename)\n"
    "\nUsage: FileTrim.exe SourceFile TargetFile StartAddr NewSize [FillValue]\n"
    "Parameters:\n"
    "\tSourceFile------source file name\n"
    "\tTargetFile------target output file\n"
    "\tStartAddr ------start address for new file in source file\n"
    "\tNewSize   ------new file size\n"
    "\tFillValue ------only use when extend file!\n";
inline const std::string kFileTrimNoFill = "\nNew file not need fill! Para. FillValue  ignored !\n";

}  // namespace qztest
