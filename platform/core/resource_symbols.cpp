// core/resource_symbols.cpp - the names that afxres.h, winres.h and windows.h
// give a resource script.
#include <string_view>
#include <unordered_map>

#include "core/resource_lex.h"

namespace ce::host::rc {

namespace {

// One row of the symbol list. The name is a view, not a copy, so it must refer to text that lives
// as long as the program; the string literals in kSymbols do.
struct Symbol {
  std::string_view name;  // as written in a script
  // Wider than 32 bits so that a high-bit style and a negative id both keep their sign: WS_POPUP
  // stays 2147483648 while IDC_STATIC stays -1.
  long long value;        // its value
};

// Names must be unique, but values need not be: WS_GROUP and WS_MINIMIZEBOX are both 0x00020000,
// so a value cannot be turned back into one name. Combined styles are written out as finished
// numbers and must be kept in step with their parts by hand: WS_POPUPWINDOW is WS_POPUP |
// WS_BORDER | WS_SYSMENU, 0x80000000 + 0x00800000 + 0x00080000 = 0x80880000.
constexpr Symbol kSymbols[] = {
    // window styles
    {"WS_OVERLAPPED", 0x00000000}, {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000},
    {"WS_MINIMIZE", 0x20000000}, {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000},
    {"WS_CLIPSIBLINGS", 0x04000000}, {"WS_CLIPCHILDREN", 0x02000000},
    {"WS_MAXIMIZE", 0x01000000}, {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000},
    {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000},
    {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000},
    {"WS_TABSTOP", 0x00010000}, {"WS_MINIMIZEBOX", 0x00020000}, {"WS_MAXIMIZEBOX", 0x00010000},
    {"WS_OVERLAPPEDWINDOW", 0x00CF0000}, {"WS_POPUPWINDOW", 0x80880000},
    // extended window styles
    {"WS_EX_DLGMODALFRAME", 0x00000001}, {"WS_EX_NOPARENTNOTIFY", 0x00000004},
    {"WS_EX_TOPMOST", 0x00000008}, {"WS_EX_ACCEPTFILES", 0x00000010},
    {"WS_EX_TRANSPARENT", 0x00000020}, {"WS_EX_TOOLWINDOW", 0x00000080},
    {"WS_EX_WINDOWEDGE", 0x00000100}, {"WS_EX_CLIENTEDGE", 0x00000200},
    {"WS_EX_CONTEXTHELP", 0x00000400}, {"WS_EX_RIGHT", 0x00001000},
    {"WS_EX_STATICEDGE", 0x00020000}, {"WS_EX_APPWINDOW", 0x00040000},
    {"WS_EX_CAPTIONOKBTN", 0x80000000},
    // dialog styles
    {"DS_ABSALIGN", 0x0001}, {"DS_SYSMODAL", 0x0002}, {"DS_3DLOOK", 0x0004},
    {"DS_FIXEDSYS", 0x0008}, {"DS_NOFAILCREATE", 0x0010}, {"DS_LOCALEDIT", 0x0020},
    {"DS_SETFONT", 0x0040}, {"DS_MODALFRAME", 0x0080}, {"DS_NOIDLEMSG", 0x0100},
    {"DS_SETFOREGROUND", 0x0200}, {"DS_CONTROL", 0x0400}, {"DS_CENTER", 0x0800},
    {"DS_CENTERMOUSE", 0x1000}, {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x0048},
    // static, button, edit and progress bar styles
    {"SS_LEFT", 0x0000}, {"SS_CENTER", 0x0001}, {"SS_RIGHT", 0x0002}, {"SS_ICON", 0x0003},
    {"SS_BLACKRECT", 0x0004}, {"SS_GRAYRECT", 0x0005}, {"SS_WHITERECT", 0x0006},
    {"SS_BLACKFRAME", 0x0007}, {"SS_LEFTNOWORDWRAP", 0x000C}, {"SS_BITMAP", 0x000E},
    {"SS_NOPREFIX", 0x0080}, {"SS_NOTIFY", 0x0100}, {"SS_CENTERIMAGE", 0x0200},
    {"SS_SUNKEN", 0x1000},
    {"BS_PUSHBUTTON", 0x0000}, {"BS_DEFPUSHBUTTON", 0x0001}, {"BS_CHECKBOX", 0x0002},
    {"BS_AUTOCHECKBOX", 0x0003}, {"BS_RADIOBUTTON", 0x0004}, {"BS_3STATE", 0x0005},
    {"BS_AUTO3STATE", 0x0006}, {"BS_GROUPBOX", 0x0007}, {"BS_AUTORADIOBUTTON", 0x0009},
    {"BS_OWNERDRAW", 0x000B}, {"BS_LEFTTEXT", 0x0020}, {"BS_LEFT", 0x0100},
    {"BS_RIGHT", 0x0200}, {"BS_CENTER", 0x0300}, {"BS_MULTILINE", 0x2000},
    {"ES_LEFT", 0x0000}, {"ES_CENTER", 0x0001}, {"ES_RIGHT", 0x0002},
    {"ES_MULTILINE", 0x0004}, {"ES_UPPERCASE", 0x0008}, {"ES_LOWERCASE", 0x0010},
    {"ES_PASSWORD", 0x0020}, {"ES_AUTOVSCROLL", 0x0040}, {"ES_AUTOHSCROLL", 0x0080},
    {"ES_NOHIDESEL", 0x0100}, {"ES_READONLY", 0x0800}, {"ES_WANTRETURN", 0x1000},
    {"ES_NUMBER", 0x2000},
    {"PBS_SMOOTH", 0x01}, {"PBS_VERTICAL", 0x04},
    // languages
    {"LANG_NEUTRAL", 0x00}, {"LANG_CHINESE", 0x04}, {"LANG_GERMAN", 0x07},
    {"LANG_ENGLISH", 0x09}, {"LANG_FRENCH", 0x0C}, {"LANG_JAPANESE", 0x11},
    {"LANG_KOREAN", 0x12},
    {"SUBLANG_NEUTRAL", 0x00}, {"SUBLANG_DEFAULT", 0x01}, {"SUBLANG_SYS_DEFAULT", 0x02},
    {"SUBLANG_ENGLISH_US", 0x01}, {"SUBLANG_ENGLISH_UK", 0x02},
    {"SUBLANG_CHINESE_TRADITIONAL", 0x01}, {"SUBLANG_CHINESE_SIMPLIFIED", 0x02},
    {"SUBLANG_CHINESE_HONGKONG", 0x03}, {"SUBLANG_CHINESE_SINGAPORE", 0x04},
    // ids
    {"IDC_STATIC", -1}, {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4},
    {"IDIGNORE", 5}, {"IDYES", 6}, {"IDNO", 7}, {"IDHELP", 9},
    // version information
    {"VS_VERSION_INFO", 1}, {"VS_FFI_FILEFLAGSMASK", 0x3F}, {"VS_FF_DEBUG", 0x01},
    {"VS_FF_PRERELEASE", 0x02}, {"VS_FF_PATCHED", 0x04}, {"VOS_UNKNOWN", 0},
    {"VOS__WINDOWS32", 0x4}, {"VOS_NT", 0x40000}, {"VOS_NT_WINDOWS32", 0x40004},
    {"VOS_WINCE", 0x50000}, {"VFT_UNKNOWN", 0}, {"VFT_APP", 1}, {"VFT_DLL", 2},
    {"VFT2_UNKNOWN", 0},
};

// Hash index over kSymbols, built on the first call and shared by later ones. The language makes
// concurrent first calls wait for a single build, and nothing changes the map afterwards, so
// readers need no lock.
const std::unordered_map<std::string_view, long long>& Table() {
  static const auto* table = [] {
    // Held through a pointer and never deleted, so the map has no destructor run at exit and a
    // lookup from another static's destructor still works.
    auto* t = new std::unordered_map<std::string_view, long long>;
    // emplace keeps the row already there, so if a name were listed twice the earlier value would
    // win without any error. The keys view the literals of kSymbols; no text is copied.
    for (const Symbol& s : kSymbols) t->emplace(s.name, s.value);
    return t;
  }();
  return *table;
}

}  // namespace

// The match is exact and case-sensitive. Success has to be judged by the return value, not by the
// number, since zero is a real result: WS_OVERLAPPED gives true and 0.
bool BuiltinSymbol(const std::string& name, long long& value) {
  auto it = Table().find(name);
  // An unknown name leaves `value` as the caller had it.
  if (it == Table().end()) return false;
  value = it->second;
  return true;
}

}  // namespace ce::host::rc
