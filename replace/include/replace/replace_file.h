// replace_file.h - replacing a file the unit keeps without a moment in
// which its name holds a half-written file.
//
// The new content goes into a temporary file that this program creates
// itself, in the same folder, with "new only" semantics (CREATE_NEW), under
// the name "<stem>.~qz<N>": a name already taken by anything (a user's file,
// a folder, a leftover of a run cut short) is never opened, the next N is
// tried instead. The stem is cut so that the temporary path never passes
// the unit's path limit (MAX_PATH units with the terminating zero). Then
// one rename puts it in place of the target.
//
// When no temporary file can be had (no name fits the path limit, the
// folder takes no new file, the disk has no room for old and new side by
// side) or the rename is refused, the step reports FALSE and the caller
// writes in place, as the unit always does: every input the unit handles
// still gets the unit's result, messages and log lines name the user's file.
//
// A temporary file is removed only by the run that created it; one left by
// a power cut stays (its name is no proof that it is ours).
#pragma once

#include <cstdint>

#include "ce/files.h"
#include "ce/types.h"

// The letter case of the target's name after the replacement.
enum REPLACE_NAME {
  REPLACE_NAME_KEPT = 0,   // as the file in place spells it (the unit writes over that file)
  REPLACE_NAME_GIVEN = 1,  // as the target path spells it (the unit deletes it and creates it anew)
};

// One replacement in progress.
struct FILE_REPLACEMENT {
  ce::WCHAR target[ce::MAX_PATH];  // the file replaced, as the caller names it
  ce::WCHAR temp[ce::MAX_PATH];    // this run's temporary file beside it ("" when none)
  ce::HANDLE file;                 // open on `temp` for reading and writing, or INVALID_HANDLE_VALUE
};

// Temporary names tried for one target before the step gives up.
constexpr int REPLACE_MAX_NAMES = 99;

// The `n`-th (1 to REPLACE_MAX_NAMES) temporary name for `target` into
// `temp` (MAX_PATH units): the target's folder, its name without the last
// extension cut to fit, ".~qz" and n. FALSE when none fits (the folder part
// alone leaves no room) or the name would be the target's own.
ce::BOOL ReplacementName(const ce::WCHAR* target, int n, ce::WCHAR* temp);

// Creates a new, empty temporary file for `target` (GENERIC_READ |
// GENERIC_WRITE, not shared) and leaves it open in `r->file`. FALSE when no
// temporary file could be made; nothing was created then and GetLastError
// says why.
ce::BOOL BeginReplace(FILE_REPLACEMENT* r, const ce::WCHAR* target);

// The same with the temporary file made as a copy of `source` (CopyFileW,
// which keeps the source's attributes and time); `r->file` stays closed.
// FALSE when the copy could not be made (the source too may be missing).
ce::BOOL BeginReplaceByCopy(FILE_REPLACEMENT* r, const ce::WCHAR* target, const ce::WCHAR* source);

// Closes the temporary file and renames it over the target, then gives the
// target the letter case `naming` asks for (a rename that changes only the
// case). TRUE when the new content is in place. FALSE (the temporary file
// removed, the target as it was, GetLastError set) when the temporary file
// could not be closed or the rename was refused.
ce::BOOL CommitReplace(FILE_REPLACEMENT* r, REPLACE_NAME naming);

// Gives the entry that `path` names the spelling of `path`'s last name when
// the two differ only in letter case (a rename that changes only the case),
// as a file deleted and made anew under that name would have it.
void SpellAsGiven(const ce::WCHAR* path);

// Closes and removes the temporary file; the target is not touched. Keeps
// the last error.
void AbandonReplace(FILE_REPLACEMENT* r);

// After a temporary file for `target` could not take the new content
// (`error` says why; the result will be `newSize` bytes): TRUE when the
// unit's own write in place is to be tried instead. It is, except on a full
// disk that would not have room even once the target's old bytes are freed:
// there the unit's write fails too, and the old file is better kept.
ce::BOOL ReplaceInPlaceInstead(const ce::WCHAR* target, ce::DWORD error, std::uint64_t newSize);
// The same after BeginReplaceByCopy failed: the result is `source`'s size.
ce::BOOL CopyInPlaceInstead(const ce::WCHAR* target, ce::DWORD error, const ce::WCHAR* source);
