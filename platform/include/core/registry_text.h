// core/registry_text.h - the registry as Windows .reg text.
//
// Reading accepts what regedit writes and what a person types:
//   first line "Windows Registry Editor Version 5.00" or "REGEDIT4";
//   blank lines; comment lines starting with ';';
//   [HKEY_LOCAL_MACHINE\System\...]   a key (HKLM, HKCU, HKCR, HKU too)
//   [-HKEY_LOCAL_MACHINE\...]          deletes a key and everything below it
//   "Name"="text"                      REG_SZ; \\ and \" are the escapes
//   @="text"                           the key's default value
//   "Name"=dword:0000001a              REG_DWORD
//   "Name"=hex:01,02,...               REG_BINARY
//   "Name"=hex(7):41,00,00,00,...      any type by number, data as bytes
//   "Name"=-                           deletes the value
// Hex data may go on over lines that end with a backslash. The text is UTF-8
// (with or without a byte order mark) or UTF-16LE with its byte order mark;
// an empty file is an empty registry.
//
// Writing gives UTF-8 without a byte order mark, LF line ends, the first
// header line, and the keys in tree order (a key before its sub-keys,
// siblings in the order they were made); a key without values of its own
// is written only when no sub-key line implies it. REG_SZ is written as
// "text" when the data is one zero-terminated string that fits on a line,
// REG_DWORD as dword: when it has four bytes; everything else as hex(N):
// (hex: for REG_BINARY), so that no data is ever changed by a round trip.
#pragma once

#include <string>
#include <string_view>

#include "core/registry_tree.h"

namespace ce::host {

// Throws ImageError "<fileName>:<line>: <what is wrong>" on the first fault.
RegTree ParseRegistryText(std::string_view bytes, const std::string& fileName);

std::string FormatRegistryText(const RegTree& tree);

}  // namespace ce::host
