// core/window_uilog.cpp - run/ui.log: what a person sees of the windows.
//
// One line per event, UTF-8, in the form of trace.log:
//   "<unit ms, 8 wide> <program>[<pid>] <event>"
// The events, for a dialog (<d> is its template name, e.g. 102):
//   dialog <d> "<caption>" created
//   dialog <d> control <id> <kind> "<text>"          one per control, in template
//                                                    order, right after "created";
//                                                    " hidden" is added when the
//                                                    control starts hidden
//   dialog <d> shown                                  the dialog became visible
//   dialog <d> hidden                                 the dialog became hidden
//   dialog <d> text "<caption>"                       its caption was set
//   dialog <d> control <id> text "<text>"             a control's text was set
//   dialog <d> control <id> shown | hidden            a control's own visibility changed
//   dialog <d> control <id> progress range <lo> <hi>  a progress bar's range changed
//   dialog <d> control <id> progress pos <p>          a progress bar's position changed
//                                                    (also when a new range moved it);
//                                                    a message that changes neither
//                                                    adds no line
//   dialog <d> ended <result>                         EndDialog
//   dialog <d> destroyed
// For a top-level window that is not a dialog, "window "<first title>"" stands
// in place of "dialog <d>" (e.g. window "Launcher application" created).
// <kind>: static, button, groupbox, edit, progress, icon, or the class name in
// lower case. Texts are quoted with \\, \", \r, \n, \t and \xHH escapes, so a
// line is always one line. Message boxes add their own lines (posix/messagebox.cpp):
//   messagebox "<caption>" "<text>" icon <icon> shown   (" buttons <set>" before
//                                                        " shown" unless OK only)
//   messagebox "<caption>" "<text>" answered <id>
// Timers go to trace.log ("timer 1 set 1000",
// "timer 1 killed").
#include <cctype>
#include <cstdio>

#include "ce/text.h"
#include "ce/window.h"
#include "core/backend.h"
#include "core/clock.h"
#include "core/image.h"
#include "core/window_events.h"

namespace ce::host {

std::string UiLogQuote(const std::u16string& text) { return UiLogQuoteUtf8(ToUtf8(text)); }

std::string UiLogQuoteUtf8(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

std::string Quote(const std::u16string& text) { return UiLogQuote(text); }

std::string ControlKind(const WindowEvent& e) {
  std::string cls = ToUtf8(e.className);
  for (char& c : cls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (cls == "static") return (e.style & SS_TYPEMASK) == SS_ICON ? "icon" : "static";
  if (cls == "button") return (e.style & BS_TYPEMASK) == BS_GROUPBOX ? "groupbox" : "button";
  if (cls == "msctls_progress32") return "progress";
  return cls;
}

std::string ProgressPart(const WindowEvent& e) {
  if (e.kind == WindowEvent::kRange)
    return " progress range " + std::to_string(e.rangeLow) + " " + std::to_string(e.rangeHigh);
  return " progress pos " + std::to_string(e.position);
}

}  // namespace

std::string UiLogLine(const WindowEvent& e) {
  std::string who = e.dialog ? "dialog " + ToUtf8(e.topName) : "window " + Quote(e.topName);
  if (e.control) {
    who += " control " + std::to_string(e.controlId);
    switch (e.kind) {
      case WindowEvent::kCreated: return who + " " + ControlKind(e) + " " + Quote(e.text) + (e.visible ? "" : " hidden");
      case WindowEvent::kShown: return who + " shown";
      case WindowEvent::kHidden: return who + " hidden";
      case WindowEvent::kText: return who + " text " + Quote(e.text);
      case WindowEvent::kDestroyed: return who + " destroyed";
      case WindowEvent::kEnded: return "";
      case WindowEvent::kRange:
      case WindowEvent::kPosition: return who + ProgressPart(e);
    }
    return "";
  }
  switch (e.kind) {
    case WindowEvent::kCreated: return who + (e.dialog ? " " + Quote(e.text) : std::string()) + " created";
    case WindowEvent::kShown: return who + " shown";
    case WindowEvent::kHidden: return who + " hidden";
    case WindowEvent::kText: return who + " text " + Quote(e.text);
    case WindowEvent::kEnded: return who + " ended " + std::to_string(e.result);
    case WindowEvent::kDestroyed: return who + " destroyed";
    case WindowEvent::kRange:
    case WindowEvent::kPosition: return who + ProgressPart(e);
  }
  return "";
}

void UiLogRecord(const WindowEvent& e) {
  std::string event = UiLogLine(e);
  if (event.empty()) return;
  UiLogAppend(event);
}

void UiLogAppend(const std::string& event) {
  char head[32];
  std::snprintf(head, sizeof head, "%8llu ", static_cast<unsigned long long>(UnitNowMs()));
  AppendRunFile("ui.log", head + ProgramName() + "[" + std::to_string(SystemProcessId()) + "] " + event + "\n");
}

}  // namespace ce::host
