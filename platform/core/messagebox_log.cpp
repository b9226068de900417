// core/messagebox_log.cpp - the message boxes' button sets and ui.log lines.
#include "core/messagebox_log.h"

#include <iterator>

#include "core/window_events.h"

namespace ce::host {

namespace {

// Turns a message box's type bits into its buttons, default answer and icon word, and writes one
// log line when the box is shown and one when it is answered. The low bits of the type index this
// table directly, so the rows must stay in the order of the MB_ values: MB_YESNO is 4 and picks
// the fifth row.
const MessageBoxButtons kButtonSets[] = {
    {"ok", {IDOK}},
    {"okcancel", {IDOK, IDCANCEL}},
    {"abortretryignore", {IDABORT, IDRETRY, IDIGNORE}},
    {"yesnocancel", {IDYES, IDNO, IDCANCEL}},
    {"yesno", {IDYES, IDNO}},
    {"retrycancel", {IDRETRY, IDCANCEL}},
};

const char* IconName(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONSTOP: return "stop";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "exclamation";
    case MB_ICONINFORMATION: return "information";
  }
  return "none";
}

// Both log lines start with this, so the answer can be matched to its box.
std::string Head(const std::u16string& caption, const std::u16string& text) {
  return "messagebox " + UiLogQuote(caption) + " " + UiLogQuote(text);
}

}  // namespace

const MessageBoxButtons* MessageBoxButtonsOf(UINT type) {
  const UINT kind = type & MB_TYPEMASK;
  return kind < std::size(kButtonSets) ? &kButtonSets[kind] : nullptr;
}

int MessageBoxDefault(UINT type, const MessageBoxButtons& set) {
  // MB_DEFBUTTON3 is 0x200 and gives index 2; a yesno box has just two buttons, so the answer
  // falls back to IDYES.
  const size_t index = (type & MB_DEFMASK) >> 8;
  return set.ids[index < set.ids.size() ? index : 0];
}

const char* MessageBoxButtonLabel(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
  }
  return "?";
}

void UiLogMessageBoxShown(const std::u16string& caption, const std::u16string& text, UINT type) {
  const MessageBoxButtons* set = MessageBoxButtonsOf(type);
  // A plain OK box is logged without its set, and so is an unknown set, which has no name.
  const bool okOnly = (type & MB_TYPEMASK) == MB_OK;
  UiLogAppend(Head(caption, text) + " icon " + IconName(type) +
              (okOnly || !set ? std::string() : std::string(" buttons ") + set->name) + " shown");
}

void UiLogMessageBoxAnswered(const std::u16string& caption, const std::u16string& text, int answer) {
  UiLogAppend(Head(caption, text) + " answered " + std::to_string(answer));
}

}  // namespace ce::host
