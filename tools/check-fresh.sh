#!/usr/bin/env bash
# Proves the README's two commands on a fresh Debian 12 machine: in a new
# debootstrap minbase root (tools/fresh-root.sh) holding a clean clone of the
# committed HEAD at /src/brisklume and the shared test corpus read-only at
# /src/shared/corpus, it runs, as root, with no display and CI=true,
#
#   tools/setup.sh      and then      tools/test.sh
#
# Nothing is installed into the root beforehand: the scripts have to get
# everything they need themselves, with apt-get from the mirror this machine's
# apt sources name (or BRISKLUME_DEBIAN_MIRROR). Both must pass; the time each
# took and a PASS or FAIL line end the output, and the exit status is non-zero
# on failure. Local changes that are not committed are not part of the check.
#
#   tools/check-fresh.sh [--quick]      --quick: tools/test.sh --quick
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

test_args=()
case "${1:-}" in
  "") ;;
  --quick) test_args=(--quick) ;;
  *) echo "usage: tools/check-fresh.sh [--quick]" >&2; exit 2 ;;
esac

# shellcheck source=tools/fresh-root.sh
source "$root/tools/fresh-root.sh"
sudo="$fresh_root_sudo"

duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
results=()

echo "== fresh Debian 12 root"
start=$SECONDS
fresh_root_make
fresh_root_keep_debs
results+=("root: made in $(duration $((SECONDS - start)))")
echo "root: $fresh_root, apt sources:"
sed 's/^/  /' "$fresh_root/etc/apt/sources.list"

echo "== clean clone of the committed HEAD"
clone_tmp="$(mktemp -d)"
git clone --no-local --quiet "$root" "$clone_tmp/brisklume"
commit="$(git -C "$clone_tmp/brisklume" log -1 --format='%h %s')"
echo "$commit"
$sudo mkdir -p "$fresh_root/src"
$sudo mv "$clone_tmp/brisklume" "$fresh_root/src/brisklume"
rmdir "$clone_tmp"
$sudo chown -R 0:0 "$fresh_root/src/brisklume"

# The tests read ../shared/corpus beside the checkout when it is there; CI
# has it read-only.
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  inside="$fresh_root/src/shared/corpus"
  $sudo mkdir -p "$inside"
  $sudo mount --bind "$corpus" "$inside"
  $sudo mount -o remount,bind,ro "$inside"
  echo "shared corpus: /src/shared/corpus (read-only)"
else
  echo "shared corpus: none at $corpus; the tests that need it will not find it"
fi

# As root, in a clean environment: no display, no settings of this session.
run_inside() {
  $sudo chroot "$fresh_root" /usr/bin/env -i \
    HOME=/root LANG=C.UTF-8 CI=true \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd /src/brisklume && exec "$@"' bash "$@" </dev/null
}

status=0
for step in setup test; do
  cmd=("tools/$step.sh")
  [ "$step" = test ] && cmd+=("${test_args[@]}")
  if [ "$status" -ne 0 ]; then
    results+=("${cmd[*]}: not run")
    continue
  fi
  echo
  echo "== ${cmd[*]}"
  start=$SECONDS
  step_status=0
  run_inside "${cmd[@]}" || step_status=$?
  took="$(duration $((SECONDS - start)))"
  if [ "$step_status" -eq 0 ]; then
    results+=("${cmd[*]}: passed in $took")
  else
    results+=("${cmd[*]}: FAILED (status $step_status) after $took")
    status=1
  fi
done

echo
echo "== results (commit $commit)"
summary="$fresh_root/src/brisklume/build/test-summary.txt"
if [ -f "$summary" ]; then
  echo "the test command's stages:"
  sed 's/^/  /' "$summary"
fi
printf 'check-fresh: %s\n' "${results[@]}"
if [ "$status" -eq 0 ]; then
  echo "check-fresh: PASS: tools/setup.sh and ${cmd[*]} work on a fresh Debian 12 root"
else
  echo "check-fresh: FAIL"
fi
exit "$status"
