#!/bin/sh
# Builds the .deb and checks its control fields, contents and the hardening
# of the program in it, and that lintian finds no error and no warning.
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/tftpattern_*.deb)

fail() { echo "FAIL: $*"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^project(tftpattern VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ "$(field Package)" = tftpattern ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ "$(field Maintainer)" = "tftpattern developers <devel@tftpattern.org>" ] ||
    fail "Maintainer is $(field Maintainer)"
depends=$(field Depends)
echo "Depends: $depends"
for library in libxcb1 libxcb-present0 libxcb-shm0 libwayland-client0 libxkbcommon-x11-0 \
    libdbus-1-3 libdrm2 libseat1 libc6; do
    echo "$depends" | grep -q "$library" || fail "Depends lacks $library"
done
echo "$depends" | grep -q -- '-dev' && fail "Depends names a build package"
for package in $(echo "$depends" | tr ',' '\n' | sed 's/[ (].*//; s/^ *//'); do
    case $package in
        lib*) ;;
        *) fail "Depends names $package, which is not a run-time library" ;;
    esac
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tftpattern ./usr/share/applications/tftpattern.desktop \
    ./usr/share/man/man1/tftpattern.1.gz ./usr/share/icons/hicolor/scalable/apps/tftpattern.svg \
    ./usr/share/metainfo/org.tftpattern.tftpattern.metainfo.xml \
    ./usr/share/doc/tftpattern/copyright ./usr/share/doc/tftpattern/changelog.gz; do
    echo "$contents" | grep -q " $file\$" || fail "package lacks $file"
done
dpkg-deb -x "$deb" "$out/root"
# Every check hardening-check makes, but those no build here can pass:
# control-flow protection shows in a program only where the C library's own
# start files carry it too (Debian 13's do, Debian 12's do not), and the
# branch protection it checks is AArch64's (BTI and PAC).
skip=""
readelf -n "$(${CC:-cc} -print-file-name=Scrt1.o)" | grep -q 'x86 feature: IBT' ||
    skip="$skip --nocfprotection"
if [ "$(dpkg --print-architecture)" != arm64 ] &&
    hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
    skip="$skip --nobranchprotection"
fi
# shellcheck disable=SC2086
hardening-check $skip "$out/root/usr/bin/tftpattern" || fail "the packaged program lacks hardening"
[ "$(dpkg-parsechangelog -l "$out/root/usr/share/doc/tftpattern/changelog.gz" -S Version)" = \
    "$version" ] || fail "the changelog's latest entry is not version $version"

# Informational and pedantic tags are shown, not failed on.
status=0
tags=$(lintian --fail-on error,warning --display-level ">=info" "$deb" 2>&1) || status=$?
echo "$tags" | grep -v '^running with root privileges' || true
[ "$status" = 0 ] || fail "lintian reports errors or warnings"
echo "package $deb is sound"
