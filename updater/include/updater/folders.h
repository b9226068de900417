// folders.h - folder helpers of the update run: delete a tree, make the
// folders along a path, copy a small file whole.
#pragma once

#include "afx.h"
#include "afxcoll.h"

// Deletes every file below `folder` (no final backslash), then three passes
// of empty-folder removal, then the folder itself. Silent.
void DeleteTree(const ce::WCHAR* folder);
// `folder` ends in a backslash. Deletes the files in it and below it, read-only
// ones included.
void DeleteFilesIn(const ce::WCHAR* folder, const ce::WCHAR* pattern);
// `folder` ends in a backslash. Removes the folders below it, and itself,
// that are empty when visited.
void RemoveEmptyFolders(const ce::WCHAR* folder, const ce::WCHAR* pattern);

// Creates every missing folder along `path`. Mode 0: `path` names a file
// (its last part is not made); mode 1: a folder (made too). A path longer
// than 256 characters shows "456094375230SXF" first. Not re-entrant.
void EnsureFolders(const ce::WCHAR* path, int mode);
// Fills gFolderNames with the folder names of the first `count` characters
// of `path` (at most 100 backslashes are looked at).
void SplitFolders(const ce::WCHAR* path, int count, int mode);
extern ce::CStringArray gFolderNames;

// Copies the source's bytes over the start of `destination` (created when
// missing, never truncated: a longer old file keeps its tail). The result is
// made in a temporary file beside the destination and renamed over it
// (replace_file.h), so that the name holds the old file or the whole new
// one; where no temporary file can be had, it is written over the start of
// the old file, as the unit writes it. False when the source is
// missing or empty, no memory, or the destination cannot be written (it is
// read-only, a folder or in use, or the copy or the rename failed).
ce::BOOL CopyWholeFile(const ce::WCHAR* destination, const ce::WCHAR* source);
