#!/bin/sh
# Installs into a temporary DESTDIR and checks the program, its desktop entry,
# icon, AppStream metadata, licence, changelog and manual page are there and
# valid.
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
[ -x "$stage/usr/bin/tftpattern" ] || fail "no executable usr/bin/tftpattern"
entry="$stage/usr/share/applications/tftpattern.desktop"
page="$stage/usr/share/man/man1/tftpattern.1.gz"
[ -f "$entry" ] || fail "no desktop entry"
[ -f "$page" ] || fail "no compressed manual page"

desktop-file-validate "$entry" || fail "desktop entry does not validate"
icon="$stage/usr/share/icons/hicolor/scalable/apps/tftpattern.svg"
[ -f "$icon" ] || fail "no icon"
grep -qx 'Icon=tftpattern' "$entry" || fail "desktop entry does not name the icon"
grep -q '<svg' "$icon" || fail "icon is not an SVG image"
metainfo="$stage/usr/share/metainfo/org.tftpattern.tftpattern.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metadata"
appstreamcli validate --no-net "$metainfo" || fail "AppStream metadata does not validate"
grep -q '<launchable type="desktop-id">tftpattern.desktop</launchable>' "$metainfo" ||
    fail "AppStream metadata does not launch the desktop entry"
grep -q "<project_license>MIT</project_license>" "$metainfo" || fail "AppStream metadata names no licence"
cmp -s "$stage/usr/share/doc/tftpattern/copyright" "$(dirname "$0")/../../LICENSE" ||
    fail "licence not installed as the copyright file"
grep -qx 'Exec=tftpattern' "$entry" || fail "desktop entry does not start tftpattern"
grep -qx 'Terminal=false' "$entry" || fail "desktop entry asks for a terminal"

warnings=$(zcat "$page" | groff -ww -z -t -man 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
text=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l cannot render the page"
for heading in NAME SYNOPSIS OPTIONS PATTERNS KEYS LEAVING MONITORS "EXIT STATUS" ENVIRONMENT; do
    echo "$text" | grep -q "^$heading" || fail "manual page has no $heading section"
done
version=$(sed -n 's/^project(tftpattern VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
echo "$text" | grep -q "tftpattern $version" || fail "manual page does not give version $version"
grep -q "release version=\"$version\"" "$metainfo" || fail "AppStream metadata lacks release $version"
changelog="$stage/usr/share/doc/tftpattern/changelog.gz"
[ -f "$changelog" ] || fail "no changelog"
[ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$version" ] ||
    fail "changelog's latest entry is not version $version"

# The installed program answers --version and --help with no display to
# reach, and a failed write of the answer is an error.
program="$stage/usr/bin/tftpattern"
alone() { env -u DISPLAY WAYLAND_DISPLAY=/nonexistent/wayland-none "$program" "$@"; }
[ "$(alone --version)" = "tftpattern $version" ] || fail "--version does not say $version"
status=0
alone --help >/dev/full 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "--help into a full disk ends with $status, not 1"
echo "installed files are there and valid"
