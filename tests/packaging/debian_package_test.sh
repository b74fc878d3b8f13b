#!/usr/bin/env bash
# Builds the Debian package from the build folder with cpack (output in a
# temporary folder), unpacks it into a temporary root and runs it from there.
# Usage: debian_package_test.sh BUILD_DIR BUILT_TAVLO_SYNC APP_ID VERSION
set -uo pipefail
source "$(dirname "$0")/lib.sh"
build=$1 built_tool=$2 app_id=$3 version=$4
need cpack dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file ldd man systemd-analyze

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8

arch=$(dpkg --print-architecture)
deb=$tmp/out/tavlo-companion_${version}_${arch}.deb
if ! (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log" >&2
  fail "cpack -G DEB failed"
  finish
fi
if [[ ! -f $deb ]]; then
  fail "no package named $(basename "$deb"); cpack made: $(cd "$tmp/out" && ls ./*.deb)"
  finish
fi

control=$(dpkg-deb -I "$deb")
expect_match "package name" "$control" '^ Package: tavlo-companion$'
expect_match "package version" "$control" "^ Version: ${version//./\\.}\$"
expect_match "package section" "$control" '^ Section: utils$'
expect_match "package maintainer" "$control" '^ Maintainer: .+<.+@.+>$'
expect_match "package dependencies" "$control" '^ Depends: .*libcurl'
expect_match "package dependencies" "$control" '^ Depends: .*libc6 \(>= '

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/tavlo-sync ./usr/share/man/man1/tavlo-sync.1.gz \
  ./usr/share/bash-completion/completions/tavlo-sync \
  ./usr/lib/systemd/user/tavlo-sync.service ./usr/share/doc/tavlo-companion/copyright \
  ./usr/share/doc/tavlo-companion/changelog.gz; do
  expect_match "package contents" "$contents" "^${path//./\\.}\$"
done
# The stand-in server, its test hooks and anything of the tests never ship, and
# neither do headers, static libraries or CMake files.
expect_no_match "package contents" "$contents" 'devserver|test|/include/|\.a$|\.cmake$|cmake/'
expect_no_match "package contents" "$contents" "^\\./usr/local/"

root=$tmp/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"

tool=$root/usr/bin/tavlo-sync
expect_match "packaged tavlo-sync" "$(file -b "$tool")" 'ELF .*, stripped'
expect_no_match "libraries of the packaged tavlo-sync" "$(ldd "$tool" 2>&1)" 'not found'
version_line=$("$tool" version)
expect_eq "tavlo-sync version from the package" "$version_line" "$("$built_tool" version)"
expect_match "tavlo-sync version from the package" "$version_line" \
  '^tavlo-sync [0-9]+\.[0-9]+\.[0-9]+ \(Protokoll 2\.0\)$'
mkdir -p "$tmp/home" "$tmp/folder"
status=$(env -i PATH=/usr/bin:/bin HOME="$tmp/home" "$tool" status --json "$tmp/folder")
expect_match "tavlo-sync status from the package" "$status" \
  '^\{"version":"2\.0","configured":false,"server":"",'

unit=$(<"$root/usr/lib/systemd/user/tavlo-sync.service")
expect_match "systemd unit" "$unit" '^ExecStart=/usr/bin/tavlo-sync beobachten --usb$'
expect_match "systemd unit" "$unit" '^Type=simple$'
expect_match "systemd unit" "$unit" '^Restart=on-failure$'
expect_match "systemd unit" "$unit" '^WantedBy=default\.target$'
expect_no_match "systemd unit" "$unit" '^User=|%h'
# verify insists that the program exists, so point a copy at the unpacked one.
mkdir -m 700 "$tmp/runtime" "$tmp/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" \
  "$root/usr/lib/systemd/user/tavlo-sync.service" >"$tmp/unit/tavlo-sync.service"
if ! out=$(cd "$tmp/unit" && MANPATH=$root/usr/share/man XDG_RUNTIME_DIR=$tmp/runtime \
  systemd-analyze verify --user "$tmp/unit/tavlo-sync.service" 2>&1); then
  fail "systemd-analyze verify: $out"
fi

# A version bump needs its changelog entry.
zcat "$root/usr/share/doc/tavlo-companion/changelog.gz" >"$tmp/changelog"
expect_eq "newest changelog entry" "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" "$version"

man_warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/tavlo-sync.1.gz" 2>&1 >/dev/null)
expect_eq "warnings of the packaged man page" "$man_warnings" ""

desktop_parts=(
  ./usr/share/man/man1/tavlo_companion.1.gz
  "./usr/share/applications/$app_id.desktop"
  "./usr/share/metainfo/$app_id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in 48 64 128 256; do
  desktop_parts+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done

launcher=$root/usr/bin/tavlo_companion
if [[ -e $launcher ]]; then
  for path in "${desktop_parts[@]}"; do
    expect_match "package contents" "$contents" "^${path//./\\.}\$"
  done
  # The app library must come from the package itself, through the launcher's
  # RPATH, not from the build folder or the system.
  libraries=$(ldd "$launcher" 2>&1)
  expect_no_match "libraries of the launcher" "$libraries" 'not found'
  app_library=$(awk '/libtavlo_companion_app/ {print $3}' <<<"$libraries")
  app_library=$(readlink -f "$app_library")
  expect_match "app library of the launcher" "$app_library" "^${root//./\\.}/usr/lib/"
  expect_no_match "launcher" "$(file -b "$launcher")" 'not stripped'
  if ! out=$(appstreamcli validate-tree --no-net "$root" 2>&1); then
    fail "appstreamcli validate-tree: $out"
  fi
else
  # Without the launcher they would announce a program that is not there.
  for path in "${desktop_parts[@]}"; do
    expect_no_match "package contents without launcher" "$contents" "^${path//./\\.}\$"
  done
fi

finish
