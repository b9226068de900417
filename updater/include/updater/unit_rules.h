// unit_rules.h - what the unit can carry out of one manifest entry, decided
// from its unit path alone (before any file is touched).
//
// The updater does not call these: it simply tries, and the platform says
// no. They are the same limits written down once, so that the package tool
// and the simulator's plan say before a unit is touched what the unit will
// do: which message boxes an entry brings up and whether it is carried out.
//
//   MAX_PATH (260 units with the terminator)  a path of 260 units or more
//                                             cannot be opened or made
//   one name of the path: at most 255 units   the file system holds no longer
//                                             name; EnsureFolders stops there
//   EnsureFolders: more than 256 units        "456094375230SXF", then it goes on
//   SplitFolders: 100 backslashes             folders after them are not made
//   characters < 0x20 and < > : " | ? *       Windows refuses them in names
//   ".." and drive letters                    the unit has neither
#pragma once

#include "ce/types.h"

inline constexpr int kUnitMaxPath = 260;          // MAX_PATH, terminator included
inline constexpr int kUnitMaxName = 255;          // units of one file or folder name
inline constexpr int kUnitWarnLength = 256;       // EnsureFolders warns about longer paths
inline constexpr int kUnitMaxBackslashes = 100;   // SplitFolders looks at no more

// What the unit does with an entry's path.
enum UnitPathFault {
  kUnitPathOk = 0,
  kUnitPathEmpty,        // FILE_PATH is empty
  kUnitPathTooLong,      // 260 units or more: no call takes it
  kUnitPathNameTooLong,  // a name of more than 255 units
  kUnitPathCharacter,    // a character Windows refuses in names
  kUnitPathDotDot,       // a ".." name
  kUnitPathDrive,        // a drive letter ("D:\ROOT\" is not replaced: only "d:\ROOT\" is)
  kUnitPathTooDeep,      // more than 100 backslashes: the folders after them are not made
};

// The kinds of entry, as FILE_FLAG and DELETE make them.
enum UnitEntryKind { kUnitInstallFile, kUnitDeleteFile, kUnitDeleteFolder, kUnitCreateFolder };

struct UnitPathVerdict {
  UnitPathFault fault;     // the first fault found (kUnitPathOk: none)
  int length;              // units of the path
  int at;                  // where the fault lies (unit index), -1 for the path as a whole
  ce::BOOL longPathBox;    // EnsureFolders shows "456094375230SXF" (installs, folders made)
  ce::BOOL carriedOut;     // the entry does what it says on the unit
  ce::BOOL failureBox;     // an install that is not carried out shows
                           // <path> + "123: file not open !error: sdrwerwef7870 "
};

// `path` (`count` units) is the path the unit works on: FILE_PATH after
// UnitPathOf, with the letter case of the manifest (EnsureFolders makes the
// folders with it; the file itself is opened lower-cased, which does not
// change its length).
UnitPathVerdict CheckUnitPath(const ce::WCHAR* path, int count, UnitEntryKind kind);

// One line in English for a person: why the unit cannot carry the path out.
const char* UnitPathFaultText(UnitPathFault fault);
