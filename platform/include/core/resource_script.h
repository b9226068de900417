// core/resource_script.h - the programs' resource scripts (.rc).
//
// A program's script is embedded at build time (qz_add_resources) and
// registered at start-up; it is parsed on first use. The parser reads the
// subset of the resource compiler's language that the programs use (see
// resources/README.md) and fails with "<file>:<line>: <what>" on a fault.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ce/types.h"

namespace ce::host {

class ResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A resource's name: a number (MAKEINTRESOURCE) or a text name, which
// compares without regard to case.
struct ResourceName {
  bool numeric = true;   // id is the name
  WORD id = 0;           // the number
  std::u16string text;   // the name, upper case

  bool Matches(LPCWSTR name) const;
  std::string Describe() const;  // "102" or "ABOUTBOX"
};

struct DialogControl {
  std::u16string className;  // "Static", "Button", "Edit", "msctls_progress32", ...
  std::u16string text;       // initial text
  int id = 0;                // control id (-1 for IDC_STATIC)
  DWORD style = 0;           // with the statement's default styles
  DWORD exStyle = 0;         // extended styles
  int x = 0, y = 0;          // position in dialog units
  int cx = 0, cy = 0;        // size in dialog units
  int line = 0;              // line in the script
};

struct DialogTemplate {
  ResourceName name;              // the template's name
  bool extended = false;          // DIALOGEX
  WORD language = 0;              // MAKELANGID(lang, sublang)
  DWORD style = 0;                // with CAPTION's WS_CAPTION and FONT's DS_SETFONT
  DWORD exStyle = 0;              // extended styles
  int x = 0, y = 0;               // position in dialog units
  int cx = 0, cy = 0;             // size in dialog units
  std::u16string caption;         // CAPTION
  std::u16string fontFace;        // FONT face
  int fontSize = 0;               // FONT size in points (0: none)
  std::vector<DialogControl> controls;  // in template order
  std::string file;               // the script
  int line = 0;                   // line of the DIALOG statement
};

struct IconResource {
  ResourceName name;  // the icon group's name
  WORD language = 0;  // MAKELANGID(lang, sublang)
  std::string file;   // the .ico file the script names
};

struct VersionString {
  std::u16string block;  // string table block, e.g. "080403a8"
  std::u16string key;    // e.g. "InternalName"
  std::u16string value;  // e.g. "QZ_LAUNCHER.exe"
};

struct VersionInfo {
  WORD fileVersion[4] = {};     // FILEVERSION
  WORD productVersion[4] = {};  // PRODUCTVERSION
  DWORD fileFlagsMask = 0;      // FILEFLAGSMASK
  DWORD fileFlags = 0;          // FILEFLAGS
  DWORD fileOS = 0;             // FILEOS
  DWORD fileType = 0;           // FILETYPE
  DWORD fileSubtype = 0;        // FILESUBTYPE
  std::vector<VersionString> strings;                // StringFileInfo values
  std::vector<std::pair<WORD, WORD>> translations;  // VarFileInfo: language, code page

  // The first string value with this key, or null.
  const std::u16string* Find(std::u16string_view key) const;
};

struct ResourceScript {
  std::string file;                         // the script's name
  std::vector<DialogTemplate> dialogs;      // in script order
  std::vector<IconResource> icons;          // in script order
  std::optional<VersionInfo> version;       // VERSIONINFO
  std::map<UINT, std::u16string> strings;   // STRINGTABLE
  std::map<std::string, long long> macros;  // #define NAME number (numbers only)

  const DialogTemplate* FindDialog(LPCWSTR name) const;
  const IconResource* FindIcon(LPCWSTR name) const;
};

// The text of an #include "name" (from the script's folder); nullopt when
// there is none.
using IncludeLoader = std::function<std::optional<std::string>(const std::string& name)>;

// Throws ResourceError naming the file and line of the first fault.
ResourceScript ParseResourceScript(const std::string& fileName, std::string_view text,
                                   const IncludeLoader& loadInclude = nullptr);

// ---- the registered scripts of this program ------------------------------------
struct ResourceText {
  const char* name;            // file name
  const unsigned char* bytes;  // contents
  std::size_t size;            // number of bytes
};

// Called at static-init time by the source qz_add_resources generates.
void RegisterResourceScript(const ResourceText& script, const ResourceText* includes,
                            std::size_t includeCount);
// Registers a script given as text (tests).
void RegisterResourceScriptText(const std::string& fileName, std::string_view text,
                                std::map<std::string, std::string> includes = {});
// Drops every registered script (tests).
void ForgetResourceScripts();
// Parses every registered script that is not parsed yet; throws ResourceError.
void CheckResources();
// Lookups over the registered scripts, the latest registered first. Null when
// there is no such resource or a script is faulty (the fault is traced and
// written to stderr once).
std::shared_ptr<const DialogTemplate> FindDialogTemplate(LPCWSTR name);
std::shared_ptr<const IconResource> FindIconResource(LPCWSTR name);

}  // namespace ce::host
