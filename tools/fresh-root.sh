# A fresh Debian 12 root for the package and fresh-machine checks, sourced by
# tools/check-deb.sh and tools/check-fresh.sh (after `set -euo pipefail`).
#
#   fresh_root_mirror     prints the Debian mirror: BRISKLUME_DEBIAN_MIRROR, or
#                         else the one this machine's apt sources use for bookworm
#   fresh_root_make       unpacks the pristine minbase root into a new folder,
#                         $fresh_root, with /proc, /dev, /dev/pts and /dev/shm
#                         mounted, the host's resolv.conf and apt sources for
#                         the mirror; all of it goes away when the script exits
#                         (a trap), whatever happens
#   fresh_root_keep_debs  lends the root the cache of downloaded .deb files,
#                         so that apt inside fetches each package only once
#                         over many checks (what gets installed is the same)
#
# The pristine root (debootstrap --variant=minbase bookworm) is made once and
# cached as a tarball in BRISKLUME_ROOT_CACHE (default /var/cache/brisklume),
# so later checks skip the download; the .deb files are kept beside it in
# debs/.
# shellcheck shell=bash

fresh_root=""
fresh_root_cache="${BRISKLUME_ROOT_CACHE:-/var/cache/brisklume}"
fresh_root_sudo=""; [ "$(id -u)" -ne 0 ] && fresh_root_sudo=sudo

# The first http(s) URI apt on this machine uses for SUITE, in apt's own order
# of the source files: sources.list, then sources.list.d/ (one-line .list
# files and deb822 .sources files). Only "deb" entries count, not "deb-src".
fresh_root_apt_uri() {
  local suite="$1" files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  local f
  for f in /etc/apt/sources.list.d/*; do
    case "$f" in *.list | *.sources) [ -f "$f" ] && files+=("$f") ;; esac
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v want="$suite" '
    function take(uris, suites,   s, u, i, j) {
      split(suites, s, " ")
      for (i in s) if (s[i] == want) {
        split(uris, u, " ")
        for (j = 1; j in u; j++) {
          if (u[j] !~ /^https?:\/\//) continue
          if (want !~ /-security$/ && u[j] ~ /-security\/*$/) continue
          sub(/\/+$/, "", u[j]); print u[j]; found = 1; exit
        }
      }
    }
    function stanza_end() {
      if (!found && (" " field["types"] " ") ~ / deb / &&
          tolower(field["enabled"]) !~ /^ *(no|false)/)
        take(field["uris"], field["suites"])
      split("", field); last = ""
    }
    FNR == 1 { stanza_end() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^#/) next
      if ($0 ~ /^[ \t]*$/) { stanza_end(); next }
      if ($0 ~ /^[ \t]/) { field[last] = field[last] " " $0; next }
      colon = index($0, ":"); if (!colon) next
      last = tolower(substr($0, 1, colon - 1))
      field[last] = substr($0, colon + 1)
      next
    }
    {
      line = $0; sub(/#.*/, "", line); gsub(/\[[^]]*\]/, " ", line)
      split(line, w, " ")
      if (w[1] == "deb" && w[3] == want) take(w[2], w[3])
    }
    END { if (!found) stanza_end() }
  ' "${files[@]}"
}

fresh_root_mirror() {
  if [ -n "${BRISKLUME_DEBIAN_MIRROR:-}" ]; then
    echo "${BRISKLUME_DEBIAN_MIRROR%/}"
    return
  fi
  local mirror
  mirror="$(fresh_root_apt_uri bookworm)"
  if [ -z "$mirror" ]; then
    echo "fresh-root: no bookworm mirror in this machine's apt sources;" \
      "name one in BRISKLUME_DEBIAN_MIRROR" >&2
    return 1
  fi
  echo "$mirror"
}

fresh_root_cleanup() {
  [ -n "$fresh_root" ] && [ -d "$fresh_root" ] || return 0
  # Innermost mounts first; a busy one is detached lazily.
  local m
  while read -r m; do
    $fresh_root_sudo umount "$m" 2>/dev/null || $fresh_root_sudo umount -l "$m" 2>/dev/null || true
  done < <(awk -v r="$fresh_root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
  if awk -v r="$fresh_root" 'index($2, r "/") == 1 { busy = 1 } END { exit !busy }' /proc/self/mounts; then
    echo "fresh-root: $fresh_root still has mounts; left in place" >&2
    return 0
  fi
  $fresh_root_sudo rm -rf --one-file-system "$fresh_root"
}

fresh_root_make() {
  local mirror tarball="$fresh_root_cache/bookworm-minbase.tar"
  mirror="$(fresh_root_mirror)"
  dpkg-query -W -f='${Status}' debootstrap 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive $fresh_root_sudo apt-get install -y -qq --no-install-recommends debootstrap >/dev/null

  if [ ! -f "$tarball" ]; then
    echo "fresh-root: debootstrap minbase bookworm from $mirror (cached in $tarball)"
    $fresh_root_sudo mkdir -p "$fresh_root_cache"
    local pristine part
    pristine="$(mktemp -d)"
    chmod 755 "$pristine"
    part="$($fresh_root_sudo mktemp "$tarball.XXXXXX")"
    if ! $fresh_root_sudo debootstrap --variant=minbase bookworm "$pristine" "$mirror" >/dev/null; then
      echo "fresh-root: debootstrap failed (its log: $pristine/debootstrap/debootstrap.log)" >&2
      $fresh_root_sudo rm -f "$part"
      return 1
    fi
    $fresh_root_sudo tar -C "$pristine" --numeric-owner -cf "$part" .
    $fresh_root_sudo chmod 644 "$part"
    $fresh_root_sudo mv "$part" "$tarball"
    $fresh_root_sudo rm -rf --one-file-system "$pristine"
  fi

  fresh_root="$(mktemp -d)"
  trap fresh_root_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # By number: the root's own users (_apt and so on) need not match this machine's.
  $fresh_root_sudo tar -C "$fresh_root" --numeric-owner -xf "$tarball"
  $fresh_root_sudo chmod 755 "$fresh_root"  # its / (mktemp makes it private)
  # The root is a mount of its own, private to this machine's namespace, as a
  # machine's / is: tools inside that make a mount namespace (unshare -m sets
  # its / private) fail on a / that is no mount point.
  $fresh_root_sudo mount --bind "$fresh_root" "$fresh_root"
  $fresh_root_sudo mount --make-private "$fresh_root"
  $fresh_root_sudo mount -t proc proc "$fresh_root/proc"
  $fresh_root_sudo mount --bind /dev "$fresh_root/dev"
  $fresh_root_sudo mount --bind /dev/pts "$fresh_root/dev/pts"
  if mountpoint -q /dev/shm; then
    $fresh_root_sudo mount -t tmpfs -o mode=1777,nosuid,nodev shm "$fresh_root/dev/shm"
  fi
  $fresh_root_sudo rm -f "$fresh_root/etc/resolv.conf"
  $fresh_root_sudo cp -L /etc/resolv.conf "$fresh_root/etc/resolv.conf"

  # The sources a fresh install from this mirror has: the release, its
  # updates and, when this machine has them, the security updates.
  local security
  security="$(fresh_root_apt_uri bookworm-security)"
  {
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
  } | $fresh_root_sudo tee "$fresh_root/etc/apt/sources.list" >/dev/null
  # Packages installed in the root start no services.
  printf '#!/bin/sh\nexit 101\n' | $fresh_root_sudo tee "$fresh_root/usr/sbin/policy-rc.d" >/dev/null
  $fresh_root_sudo chmod 755 "$fresh_root/usr/sbin/policy-rc.d"
}

fresh_root_keep_debs() {
  local debs="$fresh_root_cache/debs" archives="$fresh_root/var/cache/apt/archives"
  $fresh_root_sudo mkdir -p "$debs/partial" "$archives"
  # apt downloads as its own user, whose number is the root's.
  local apt_user
  apt_user="$($fresh_root_sudo chroot "$fresh_root" id -u _apt 2>/dev/null || echo 0)"
  $fresh_root_sudo chown "$apt_user:0" "$debs/partial"
  $fresh_root_sudo mount --bind "$debs" "$archives"
}
