// package.h - the install package QQ and its manifest.
//
//   0      1989  not read
//   1989   4     manifest length L, little-endian, each byte scrambled
//   1993   20    not read
//   2013   L     manifest (XML, code page 936), each byte scrambled
//   2013+L 4     not read
//   2017+L ...   payload area (baseoffset); a file at baseoffset + OFFSET
//
// A stored byte plus QZ_SCRAMBLE (modulo 256) gives the plain byte.
#pragma once

#include "afx.h"
#include "markup/xml_document.h"

inline constexpr ce::LONG kPackageLengthAt = 1989;      // the scrambled length word
inline constexpr ce::LONG kPackageManifestAt = 2013;    // first manifest byte
inline constexpr ce::LONG kPackagePayloadGap = 4;       // bytes between manifest and payload
inline constexpr ce::DWORD kPackageMaxManifest = 1000000;  // largest L accepted

// Loads the manifest of gUpdate.packagePath, reads the progress total and
// hands every "RQ" group to InstallGroup. False (after its message box) when
// the package cannot be opened, L is above the limit, the manifest does not
// load (either time), or a group cannot be copied whole (no memory).
ce::BOOL InstallFromPackage();

// The current element's attribute `name` as a signed decimal (0 when absent
// or without digits).
ce::LONG AttributeToInt(XmlDocument& doc, const ce::WCHAR* name);

// HJY text to its 32-bit value: up to 8 hexadecimal digits, else 0.
ce::DWORD ParseHex32(const ce::CString& text);

// FILE_PATH with every "d:\ROOT\" (exact case) replaced by "\".
ce::CString UnitPathOf(const ce::CString& filePath);
