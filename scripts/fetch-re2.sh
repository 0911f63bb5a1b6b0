#!/usr/bin/env bash
# Fetches the RE2 source the Windows build compiles (Debian has no mingw build
# of RE2): Debian's own source of the RE2 version the Linux build links
# (libre2-dev 20220601), checked against the hash Debian's source package
# lists. Kept in third_party/ so that the build itself never needs the
# network. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
name=re2_20220601+dfsg.orig.tar.xz
sha256=3bc61251da3b0b97be40a8a127818c517c62516e4eda11fc901d29496663df54
file=third_party/$name
if [ -f "$file" ] && echo "$sha256  $file" | sha256sum -c --quiet - 2>/dev/null; then exit 0; fi
mkdir -p third_party
echo "fetch-re2: downloading $name from deb.debian.org"
curl -sSfL --retry 3 -o "$file.part" "http://deb.debian.org/debian/pool/main/r/re2/$name"
echo "$sha256  $file.part" | sha256sum -c --quiet -
mv "$file.part" "$file"
