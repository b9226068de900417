// unit_rules.cpp - see unit_rules.h.
#include "updater/unit_rules.h"

using namespace ce;

namespace {

bool IsAsciiLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Windows refuses these in a file or folder name. The slash is not among
// them: the unit's file calls take it as a separator.
bool IsRefused(WCHAR c) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
      return true;
    default:
      return false;
  }
}

}  // namespace

UnitPathVerdict CheckUnitPath(const WCHAR* path, int count, UnitEntryKind kind) {
  UnitPathVerdict v = {kUnitPathOk, count, -1, FALSE, TRUE, FALSE};
  const bool makesFolders = kind == kUnitInstallFile || kind == kUnitCreateFolder;
  v.longPathBox = makesFolders && count > kUnitWarnLength;

  if (count <= 0) {
    v.fault = kUnitPathEmpty;
  } else if (count >= kUnitMaxPath) {
    v.fault = kUnitPathTooLong;
  } else {
    int start = 0;  // first unit of the current name
    for (int i = 0; i <= count && v.fault == kUnitPathOk; ++i) {
      const bool end = i == count || path[i] == u'\\';
      if (!end) {
        if (IsRefused(path[i]) && !(i == 1 && start == 0 && path[1] == u':' && IsAsciiLetter(path[0]))) {
          v.fault = kUnitPathCharacter;
          v.at = i;
        }
        continue;
      }
      const int n = i - start;
      if (n == 2 && path[start] == u'.' && path[start + 1] == u'.') {
        v.fault = kUnitPathDotDot;
        v.at = start;
      } else if (start == 0 && n == 2 && IsAsciiLetter(path[0]) && path[1] == u':') {
        v.fault = kUnitPathDrive;
        v.at = 0;
      } else if (n > kUnitMaxName) {
        v.fault = kUnitPathNameTooLong;
        v.at = start;
      }
      start = i + 1;
    }
  }
  if (v.fault == kUnitPathOk && makesFolders && count < kUnitMaxPath) {
    // The splitter stops at its hundredth backslash: no folder after it is
    // made (for an install, the name after it is a folder only when another
    // backslash follows), so nothing below it can be written.
    int hundredth = -1, backslashes = 0;
    for (int i = 0; i < count && hundredth < 0; ++i)
      if (path[i] == u'\\' && ++backslashes == kUnitMaxBackslashes) hundredth = i;
    bool lost = false;
    for (int i = hundredth + 1; hundredth >= 0 && i < count && !lost; ++i)
      lost = kind == kUnitCreateFolder ? path[i] != u'\\' : path[i] == u'\\' && i > hundredth + 1;
    if (lost) {
      v.fault = kUnitPathTooDeep;
      v.at = hundredth;
    }
  }
  v.carriedOut = v.fault == kUnitPathOk;
  v.failureBox = kind == kUnitInstallFile && !v.carriedOut;
  return v;
}

const char* UnitPathFaultText(UnitPathFault fault) {
  switch (fault) {
    case kUnitPathOk: return "the unit can carry it out";
    case kUnitPathEmpty: return "the path is empty";
    case kUnitPathTooLong: return "the path has 260 characters or more; the unit's file calls take at most 259";
    case kUnitPathNameTooLong: return "a name of the path has more than 255 characters, more than the unit's file system holds";
    case kUnitPathCharacter: return "a character the unit's file system refuses in names (< > : \" | ? * or a control character)";
    case kUnitPathDotDot: return "a \"..\" name: the unit refuses it";
    case kUnitPathDrive: return "a drive letter: the unit has no drives and replaces only the prefix d:\\ROOT\\ (in exactly that case)";
    case kUnitPathTooDeep: return "more than 100 backslashes: the unit makes no folder after the hundredth";
  }
  return "unknown";
}
