// update_state.h - the updater's one program-wide record.
//
// The dialog fills the card folder and the paths before the worker starts;
// after that the worker only reads them. The progress values are written by
// the worker alone and read by the dialog's timer; they are atomics so that
// the unlocked read is well defined (a reading one step behind is harmless).
#pragma once

#include <atomic>

#include "afx.h"
#include "markup/xml_document.h"

struct UpdateState {
  ce::WCHAR cardFolder[ce::MAX_PATH];   // the storage card's folder name ("Storage Card")
  ce::WCHAR packagePath[ce::MAX_PATH];  // own folder + "\QQ"
  ce::WCHAR markerPath[ce::MAX_PATH];   // own folder + "\AutoUpdateAp.ini"
  std::atomic<ce::LONG> progressTotal;  // TOTAL of the manifest, 0 when it has none
  std::atomic<ce::LONG> progressPos;    // manifest entries carried out so far
  ce::LONG baseoffset;                  // start of the payload area in the package
  XmlDocument manifest;                 // the manifest, for the whole program run
};

extern UpdateState gUpdate;

// Fills the paths of gUpdate from the program's own path: its folder (cut at
// the last backslash at position 2 or later; a path without one is used
// whole) followed by "\QQ" and "\AutoUpdateAp.ini".
void SetPathsFromProgram(const ce::WCHAR* programPath);
