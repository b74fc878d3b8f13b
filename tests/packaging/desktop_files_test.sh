#!/usr/bin/env bash
# The desktop entry, metainfo and icon: valid for the desktop's own tools, and
# named after the one application id the launcher registers.
# Usage: desktop_files_test.sh PACKAGING_SOURCE_DIR PACKAGING_BINARY_DIR APP_ID VERSION
set -uo pipefail
source "$(dirname "$0")/lib.sh"
src=$1 bin=$2 app_id=$3 version=$4
need appstreamcli desktop-file-validate rsvg-convert file

desktop=$bin/$app_id.desktop
metainfo=$bin/$app_id.metainfo.xml
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

if ! out=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $out ]]; then
  fail "desktop-file-validate: $out"
fi
entry=$(<"$desktop")
expect_match "desktop entry name" "$entry" '^Name=Tavlo$'
expect_match "desktop entry program" "$entry" '^Exec=tavlo_companion$'
expect_match "desktop entry category" "$entry" '^Categories=Office;$'
expect_eq "desktop entry icon" "$(sed -n 's/^Icon=//p' "$desktop")" "$app_id"
expect_eq "desktop entry window class" "$(sed -n 's/^StartupWMClass=//p' "$desktop")" "$app_id"

if ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  fail "appstreamcli validate: $out"
fi
info=$(<"$metainfo")
expect_match "metainfo id" "$info" "<id>${app_id//./\\.}</id>"
expect_match "metainfo launchable" "$info" \
  "<launchable type=\"desktop-id\">${app_id//./\\.}\\.desktop</launchable>"
# A version bump needs its release entry, or software centres show the old one.
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n1 | cut -d'"' -f2)
expect_eq "newest release in the metainfo" "$newest" "$version"

# Every size the package installs must render from the drawing.
for size in 48 64 128 256; do
  if ! rsvg-convert --width "$size" --height "$size" --output "$tmp/$size.png" "$src/tavlo.svg"; then
    fail "rsvg-convert cannot render the icon at $size px"
    continue
  fi
  expect_match "icon at $size px" "$(file -b "$tmp/$size.png")" "^PNG image data, $size x $size, .*RGBA"
done

finish
