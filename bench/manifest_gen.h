// manifest_gen.h - install manifests of a chosen size for the benchmarks:
// a root, a TOTAL element and groups of FILE entries with the seven
// attributes the updater reads, one in sixteen paths with Chinese names.
#pragma once

#include <cstddef>
#include <string>

namespace qzbench {

// A manifest of at least `bytes` bytes of UTF-8 (a little more: whole
// entries only), with CR LF line ends as the package builder writes them.
std::string MakeManifestUtf8(size_t bytes);

// The same text in code page 936 (GBK), as it lies in a package.
std::string ToGbk(const std::string& utf8);

// A package image around a GBK manifest: 2013 bytes of header, then the
// manifest, every byte scrambled with `scramble` (stored = plain - scramble).
std::string MakePackageBytes(const std::string& gbkManifest, unsigned scramble);

inline constexpr int kManifestOffset = 2013;  // where the manifest begins in a package

}  // namespace qzbench
