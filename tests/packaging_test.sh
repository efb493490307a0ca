#!/usr/bin/env bash
# What `cmake --install` puts in place and what CPack packs, the desktop's checks of the menu entry
# and the software centre's description, and the player's start command.
#   tests/packaging_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/usr" > /dev/null
icons=share/icons/hicolor
metainfo=share/metainfo/com.velmora.Launcher.metainfo.xml
for f in bin/orl bin/orl-publish bin/orl-liza bin/orl-devserver bin/velmora-launcher \
         share/applications/velmora-launcher.desktop $metainfo $icons/scalable/apps/velmora-launcher.svg \
         $icons/128x128/apps/velmora-launcher.png $icons/256x256/apps/velmora-launcher.png \
         $icons/512x512/apps/velmora-launcher.png share/doc/velmora-launcher/README.md; do
  [ -e "$tmp/usr/$f" ] || { echo "not installed: $f"; exit 1; }
done
grep -qx 'Exec=velmora-launcher' "$tmp/usr/share/applications/velmora-launcher.desktop"
grep -qx 'Icon=velmora-launcher' "$tmp/usr/share/applications/velmora-launcher.desktop"
# Each PNG icon is a PNG file as wide and as tall as its folder says.
for size in 128 256 512; do
  header=$(head -c 24 "$tmp/usr/$icons/${size}x${size}/apps/velmora-launcher.png" | od -An -tx1 | tr -d ' \n')
  printf -v expected '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size"
  [ "$header" = "$expected" ] || { echo "the ${size}x${size} icon is not a PNG file of that size"; exit 1; }
done
grep -q '^<svg xmlns="http://www.w3.org/2000/svg"' "$tmp/usr/$icons/scalable/apps/velmora-launcher.svg" ||
  { echo "the scalable icon is not an SVG file"; exit 1; }
desktop-file-validate "$tmp/usr/share/applications/velmora-launcher.desktop"
# Offline: the screenshots' addresses are not fetched. Only hints of the pedantic kind may remain.
appstreamcli validate --no-net --strict "$tmp/usr/$metainfo" > "$tmp/appstream.log" ||
  { cat "$tmp/appstream.log"; exit 1; }
grep -q '<launchable type="desktop-id">velmora-launcher.desktop</launchable>' "$tmp/usr/$metainfo"

# The start command makes the game folder and runs the launcher there.
out=$(cd / && ORL_HOME="$tmp/home/Velmora" PATH="$tmp/usr/bin:$PATH" velmora-launcher --version)
[ "$out" = "orl $(sed -n 's/^project(ORL VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")" ] ||
  { echo "velmora-launcher --version said: $out"; exit 1; }
[ -d "$tmp/home/Velmora" ] || { echo "no game folder made"; exit 1; }

(cd "$build" && cpack -B "$tmp/package" > "$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/package/velmora-launcher_*_amd64.deb)
dpkg-deb -c "$deb" > "$tmp/contents"
grep -q '\./usr/bin/orl$' "$tmp/contents"
for f in share/applications/velmora-launcher.desktop $metainfo $icons/scalable/apps/velmora-launcher.svg \
         $icons/256x256/apps/velmora-launcher.png $icons/512x512/apps/velmora-launcher.png; do
  grep -q "\./usr/$f\$" "$tmp/contents" || { echo "not in the package: $f"; exit 1; }
done
dpkg-deb -f "$deb" Depends > "$tmp/depends"
grep -q 'libqt6webenginewidgets6' "$tmp/depends"
echo "installed files, start command and package are in place"
