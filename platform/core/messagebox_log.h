// core/messagebox_log.h - what every backend's MessageBoxW shares: the
// button sets, the default answer and the box's lines in run/ui.log
// (their form: core/window_uilog.cpp).
#pragma once

#include <string>
#include <vector>

#include "ce/window.h"

namespace ce::host {

struct MessageBoxButtons {
  const char* name;      // for ui.log ("yesno")
  std::vector<int> ids;  // in the order shown
};

// The buttons of `type` (its low four bits), or null for an unknown set.
const MessageBoxButtons* MessageBoxButtonsOf(UINT type);
// The default button of `type` (MB_DEFBUTTONn; the first one when the set
// has no n-th button).
int MessageBoxDefault(UINT type, const MessageBoxButtons& set);
// "OK", "Cancel", "Yes", ...; "?" for an id that is no button.
const char* MessageBoxButtonLabel(int id);

// messagebox "<caption>" "<text>" icon <icon>[ buttons <set>] shown
void UiLogMessageBoxShown(const std::u16string& caption, const std::u16string& text, UINT type);
// messagebox "<caption>" "<text>" answered <id>
void UiLogMessageBoxAnswered(const std::u16string& caption, const std::u16string& text, int answer);

}  // namespace ce::host
