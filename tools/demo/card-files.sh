#!/usr/bin/env bash
# Writes the sample card files of the demo into OUTDIR:
#   LOGO.bmp                an 800 x 480 24-bit BMP, a colour ramp, rows bottom up
#   systemsettings_bak.ini  a settings file the Bluetooth name goes into (at byte 236)
# Used by tools/demo.sh and by the tests that boot the demo's card.
#   card-files.sh OUTDIR
set -euo pipefail
out=${1:?card-files.sh: give the output folder}
mkdir -p "$out"
{
  printf '\x42\x4d\x36\x94\x11\x00\x00\x00\x00\x00\x36\x00\x00\x00'   # file header
  printf '\x28\x00\x00\x00\x20\x03\x00\x00\xe0\x01\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x94\x11\x00'; head -c 16 /dev/zero     # info header
  for ((y = 0; y < 480; y++)); do
    printf -v px '\\x%02x\\x%02x\\x%02x' $((40 + y / 3)) $((60 + y / 4)) $((200 - y / 3))
    printf "$px%.0s" {1..800}
  done
} > "$out/LOGO.bmp"
{ printf '[SystemSettings]\r\n'; head -c 290 /dev/zero | tr '\0' ' '; } > "$out/systemsettings_bak.ini"
