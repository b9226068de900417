#!/usr/bin/env bash
# The platform layer's boundaries, checked on the sources:
#   - platform/core/ is built into both builds, so it includes no header of
#     POSIX, Linux or Windows, and no backend header;
#   - platform/posix/ and platform/win32/ never include each other;
#   - code outside platform/ includes no backend header: it reaches the
#     system through ce::, core/ and sim/. The backends' own tests are the
#     exception: tests/platform/posix/ for posix/, tests/win32/ for win32/.
#   - every header is included by one spelling: "markup/scramble.h" and
#     "scramble.h" for one file would make its place depend on the include
#     path; one spelling also names one header only;
#   - no target outside tests/ puts the source tree's root (or a folder
#     above its own) on its include path: a library shows its public
#     headers through its include/ folder and keeps the rest beside its
#     sources.
#   include_boundaries_test.sh SOURCE_DIR
# Exit 0 when every boundary holds, 1 with the offending lines otherwise.
set -uo pipefail
src=${1:?usage: include_boundaries_test.sh SOURCE_DIR}
cd "$src" || exit 1
status=0

# Prints the offending lines under a heading, and marks the run failed.
report() {
  local heading=$1 lines=$2
  [ -z "$lines" ] && return
  echo "$heading:"
  printf '%s\n' "$lines" | sed 's/^/  /'
  status=1
}

sources() { git ls-files -- "$@" | grep -E '\.(c|cc|cpp|h|hpp|inc)$'; }

system_headers='#[[:space:]]*include[[:space:]]*<(unistd|fcntl|dirent|pthread|poll|termios|spawn|dlfcn|signal|windows|winbase|winsock2?|ws2tcpip|io|direct|process|shlobj|commctrl)\.h>|#[[:space:]]*include[[:space:]]*<(sys|arpa|netinet|linux)/'
backend_headers='#[[:space:]]*include[[:space:]]*"(posix|win32)/'

report "platform/core/ includes a system header" \
  "$(sources platform/core | xargs -r grep -nE "$system_headers")"
report "platform/core/ includes a backend header" \
  "$(sources platform/core | xargs -r grep -nE "$backend_headers")"
report "platform/win32/ includes a posix/ header" \
  "$(sources platform/win32 | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"posix/')"
report "platform/posix/ includes a win32/ header" \
  "$(sources platform/posix | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"win32/')"
report "code outside platform/ includes a backend header" \
  "$(git ls-files | grep -E '\.(c|cc|cpp|h|hpp|inc)$' | grep -vE '^(platform|tests/platform/posix|tests/win32)/' |
     xargs -r grep -nE "$backend_headers")"
report "a posix/ header in the Windows build's tests" \
  "$(sources tests/win32 | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"posix/')"
report "a win32/ header in the POSIX backend's tests" \
  "$(sources tests/platform/posix | xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"win32/')"

# The file an #include "..." names: the one beside the including file, else
# the one header whose path ends in the spelling (a library's include/
# folder, tests/support/). Prints one "<header>\t<spelling>\t<where>" line
# per include of a tracked header, "?\t<spelling>\t<where>" when the spelling
# fits several headers.
resolved_includes() {
  git ls-files | grep -E '\.(c|cc|cpp|h|hpp|inc)$' |
    xargs -r grep -nE '#[[:space:]]*include[[:space:]]*"[^"]+"' |
    awk -v headers="$(git ls-files | grep -E '\.(h|hpp|inc)$')" '
      function normal(path,   n, i, parts, out, k) {
        n = split(path, parts, "/"); k = 0
        for (i = 1; i <= n; i++) {
          if (parts[i] == "." || parts[i] == "") continue
          if (parts[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
          out[++k] = parts[i]
        }
        path = ""
        for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
        return path
      }
      BEGIN { n = split(headers, list, "\n"); for (i = 1; i <= n; i++) known[list[i]] = 1 }
      {
        where = $0; sub(/:[0-9]+:.*/, "", where)
        spelling = $0; sub(/^[^"]*"/, "", spelling); sub(/".*/, "", spelling)
        dir = where; if (!sub(/\/[^\/]*$/, "", dir)) dir = "."
        beside = normal(dir "/" spelling)
        match($0, /:[0-9]+:/); line = substr($0, 1, RSTART + RLENGTH - 2)
        if (beside in known) { print beside "\t" spelling "\t" line; next }
        found = ""; count = 0
        for (h in known)
          if (h == spelling || substr(h, length(h) - length(spelling)) == "/" spelling) { found = h; count++ }
        if (count == 1) print found "\t" spelling "\t" line
        else if (count > 1) print "?\t" spelling "\t" line
      }'
}
includes=$(resolved_includes)
report "a header included by more than one spelling" \
  "$(printf '%s\n' "$includes" | sort |
     awk -F'\t' '$1 != "?" { if (!(($1, $2) in seen)) { seen[$1, $2] = 1; n[$1]++ }
                             where[$1] = where[$1] "\n  \"" $2 "\" in " $3 }
                END { for (h in n) if (n[h] > 1) print h ":" where[h] }')"
report "a spelling that fits more than one header" \
  "$(printf '%s\n' "$includes" | awk -F'\t' '$1 == "?" { print $3 ": \"" $2 "\"" }')"

# Include folders of the targets outside tests/: the calls to
# (target_)include_directories, joined over their lines.
include_dirs_outside_tests() {
  git ls-files -- '*CMakeLists.txt' '*.cmake' | grep -v '^tests/' |
    xargs -r awk '
      FNR == 1 { open = 0 }
      { line = $0; sub(/#.*/, "", line) }
      !open && line ~ /include_directories[[:space:]]*\(/ { open = 1; text = ""; at = FILENAME ":" FNR }
      open {
        text = text " " line
        depth = gsub(/\(/, "(", text) - gsub(/\)/, ")", text)
        if (depth <= 0) { open = 0; gsub(/[[:space:]]+/, " ", text); print at ":" text }
      }'
}
include_dirs=$(include_dirs_outside_tests)
report "a target outside tests/ includes from the source root or above its folder" \
  "$(printf '%s\n' "$include_dirs" | grep -E '\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|qzupdate_SOURCE_DIR)\}|(^|[[:space:]/])\.\.(/|[[:space:])])')"

# A check that finds nothing because the folders moved would pass forever.
for d in platform/core platform/posix platform/win32; do
  [ -n "$(sources "$d")" ] || { echo "$d: no sources (the layout moved; update this check)"; status=1; }
done
[ -n "$includes" ] || { echo "no #include of a project header found (update this check)"; status=1; }
[ -n "$include_dirs" ] || { echo "no include_directories call found outside tests/ (update this check)"; status=1; }
[ $status -eq 0 ] && echo "include boundaries hold"
exit $status
