// update_run.h - the worker: one whole update and its finish.
#pragma once

#include "afx.h"
#include "xml_document.h"

// The worker thread: Install.ini refresh on the card, the manifest run,
// Startup.ini, the settings and checksum copies, the final message and the
// process exit (code 0). Returns 0 only when Startup.ini cannot be created.
ce::UINT UpdateThreadProc(ce::LPVOID dialogWindow);

// Carries out the entries of the group `group` is positioned at, in
// document order, one progress step each. Owns and deletes `group`.
void InstallGroup(XmlDocument* group);
