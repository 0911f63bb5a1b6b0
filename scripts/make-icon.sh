#!/usr/bin/env bash
# Makes src/platform/windows/tansel.ico from assets/tansel-icon.svg: one
# 256 x 256 image, 32 bits per pixel, stored as a PNG (RGBA) right after the
# 22-byte icon header, the form Windows reads for large icons. Needs
# rsvg-convert (Debian's librsvg2-bin). The .ico is kept in the repository, so
# building never needs this script; run it after changing the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
png=$(mktemp --suffix=.png)
trap 'rm -f "$png"' EXIT
rsvg-convert --width 256 --height 256 --format png assets/tansel-icon.svg -o "$png"
python3 - "$png" src/platform/windows/tansel.ico <<'PY'
import struct, sys
png = open(sys.argv[1], "rb").read()
assert png[:8] == b"\x89PNG\r\n\x1a\n"
width, height, depth, color = struct.unpack(">IIBB", png[16:26])
assert (width, height, depth, color) == (256, 256, 8, 6), "expected 256x256 8-bit RGBA"
# ICONDIR (reserved, type 1 = icon, one image), then its ICONDIRENTRY: width
# and height 0 mean 256, no palette, 1 plane, 32 bits, size, offset 22.
header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22)
open(sys.argv[2], "wb").write(header + png)
PY
echo "src/platform/windows/tansel.ico: $(stat -c %s src/platform/windows/tansel.ico) bytes"
