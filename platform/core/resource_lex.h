// core/resource_lex.h - preprocessing and tokens of a resource script.
//
// The preprocessor does what the resource compiler's does for the subset in
// resources/README.md: comments, #include of the script's own headers,
// object-like #define (expanded in every later token), conditionals and
// #pragma code_page. Strings are decoded to UTF-16 by the code page in force.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/resource_script.h"

namespace ce::host::rc {

enum class Tok {
  kName,    // identifier (after macro expansion: not a macro)
  kNumber,  // integer literal
  kString,  // "..." literal
  kPunct,   // , | & + - ~ ( ) { } ! and the like
  kEnd,     // end of the script
};

struct Token {
  Tok kind = Tok::kEnd;   // what it is
  std::string text;       // identifier or punctuation as written
  std::u16string str;     // kString: the decoded text
  long long value = 0;    // kNumber: the value
  int file = 0;           // index into Lexed::files
  int line = 0;           // 1-based line in that file
};

struct Lexed {
  std::vector<Token> tokens;                // ending with one kEnd token
  std::vector<std::string> files;           // the script and its headers
  std::map<std::string, long long> macros;  // object-like #defines whose value is one number
};

// Throws ResourceError naming the file and line of the first fault.
Lexed Preprocess(const std::string& fileName, std::string_view text, const IncludeLoader& load);

// "<file>:<line>: <what>"
[[noreturn]] void Fail(const Lexed& lx, const Token& at, const std::string& what);

// The names the system headers give (WS_POPUP, LANG_CHINESE, IDC_STATIC,
// VS_VERSION_INFO, ...). False when `name` is not one of them.
bool BuiltinSymbol(const std::string& name, long long& value);

}  // namespace ce::host::rc
