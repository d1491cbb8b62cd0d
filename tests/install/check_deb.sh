#!/bin/sh
# Builds the .deb and checks its control fields, contents and the hardening
# of the program in it.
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
depends=$(field Depends)
echo "Depends: $depends"
for library in libxcb1 libxcb-present0 libxcb-shm0 libwayland-client0 libxkbcommon-x11-0 \
    libdbus-1-3 libc6; do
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
    ./usr/share/man/man1/tftpattern.1 ./usr/share/icons/hicolor/scalable/apps/tftpattern.svg \
    ./usr/share/metainfo/org.tftpattern.tftpattern.metainfo.xml \
    ./usr/share/doc/tftpattern/copyright; do
    echo "$contents" | grep -q " $file\$" || fail "package lacks $file"
done
dpkg-deb -x "$deb" "$out/root"
hardening-check --nocfprotection "$out/root/usr/bin/tftpattern" ||
    fail "the packaged program lacks hardening"
echo "package $deb is sound"
