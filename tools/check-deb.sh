#!/usr/bin/env bash
# Builds the Debian package and proves it in a fresh Debian 12 root made by
# debootstrap, holding nothing but the base system and what the package
# depends on: there brisklume-cli halves a photo, and brisklume, on the
# offscreen platform, runs a batch with /pv=50 /resize /close and exits by
# itself.
#
#   tools/check-deb.sh [BUILD_DIR]      (default: build, as tools/test.sh makes it)
#
# The root comes from tools/fresh-root.sh: debootstrap from the mirror this
# machine's apt sources name (or BRISKLUME_DEBIAN_MIRROR), cached as a tarball
# in BRISKLUME_ROOT_CACHE (default /var/cache/brisklume) so that later checks
# skip the download.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
# shellcheck source=tools/fresh-root.sh
source "$root/tools/fresh-root.sh"
sudo="$fresh_root_sudo"

for p in debootstrap dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done

echo "== package"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target brisklume brisklume-cli
rm -f "$build"/brisklume_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/brisklume_*.deb)"
echo "$deb"
dpkg-deb --field "$deb" Depends
contents="$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | LC_ALL=C sort)"
echo "$contents"
[ "$contents" = "$(LC_ALL=C sort "$root/tests/install-manifest.txt")" ] ||
  { echo "FAIL: the package's files differ from tests/install-manifest.txt"; exit 1; }

echo "== fresh Debian 12 root"
fresh_root_make
chroot_dir="$fresh_root"
$sudo cp "$deb" "$chroot_dir/tmp/brisklume.deb"
$sudo mkdir -p "$chroot_dir/check"
$sudo cp "$root/samples/canon.jpg" "$chroot_dir/check/cli.jpg"
$sudo cp "$root/samples/canon.jpg" "$chroot_dir/check/window.jpg"

$sudo chroot "$chroot_dir" /bin/sh -eu <<'INSIDE'
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
apt-get update -qq
apt-get install -y -qq --no-install-recommends /tmp/brisklume.deb >/dev/null
echo "installed: $(dpkg-query -W brisklume)"

echo "-- brisklume-cli"
mkdir -p /check/out
brisklume-cli --resize percent --percent 50 -o /check/out /check/cli.jpg

echo "-- brisklume /pv=50 /resize /close"
export HOME=/check/home QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME/.config/Brisklume"
# Not the first start: the About window would wait for a click.
printf '[General]\nNotFirstRun29=1\n' > "$HOME/.config/Brisklume/Brisklume.conf"
timeout 120 brisklume /pv=50 /resize /close /check/window.jpg
grep -q '^ExePath=/usr/bin/brisklume' "$HOME/.config/Brisklume/Brisklume.conf"
test -f "$HOME/.local/share/applications/brisklume-filemanager.desktop"
INSIDE

echo "== results"
check_half() {  # a 2048x1536 sample must now be 1024x768
  local size
  size="$(identify -format '%wx%h' "$1")"
  [ "$size" = "1024x768" ] || { echo "FAIL: $1 is $size, not 1024x768"; exit 1; }
  echo "$1: $size"
}
check_half "$chroot_dir/check/out/cli.jpg"
check_half "$chroot_dir/check/window.jpg"
echo "check-deb: the package installs and runs in a fresh Debian 12 root"
