// update_run.h - the worker: one whole update and its finish.
#pragma once

#include "afx.h"
#include "markup/xml_document.h"

// The worker thread: Install.ini refresh on the card, the manifest run,
// Startup.ini, the settings and checksum copies, the final message and the
// process exit (code 0). Returns 0 only when Startup.ini cannot be created.
ce::UINT UpdateThreadProc(ce::LPVOID dialogWindow);

// Copies Install-OS.ini over Install.ini on the card (beside it first, then
// renamed over it): up to 10 tries, 100 ms apart. FALSE when every try
// failed (the run goes on all the same; the old Install.ini stays whole).
ce::BOOL RefreshInstallIni();
// The finish after the manifest run: Startup.ini (only when `manifestOk`),
// the settings and checksum copies, Checksum.txt read-only, the final
// message unless the marker file is there. TRUE when the process is to end
// now; FALSE when Startup.ini could not be created whole (it is written
// beside and renamed into place; the worker then ends with 0 and the
// process stays).
ce::BOOL FinishUpdate(ce::BOOL manifestOk);

// Carries out the entries of the group `group` is positioned at, in
// document order, one progress step each. Owns and deletes `group`.
void InstallGroup(XmlDocument* group);
