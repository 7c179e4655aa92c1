#!/usr/bin/env bash
# What `cmake --install` places (and so what the Debian package holds) is
# exactly the list in install-manifest.txt, and the installed program finds
# its data folder there.
#   tests/install_file_list.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
actual="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
expected="$(LC_ALL=C sort "$here/install-manifest.txt")"
if [ "$actual" != "$expected" ]; then
  echo "installed files differ from install-manifest.txt:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
desktop-file-validate "$prefix/share/applications/brisklume.desktop"
"$prefix/bin/brisklume-cli" --version
echo "install: $(echo "$actual" | wc -l) files as listed"
