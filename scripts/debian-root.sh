# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the check scripts (which define fail). make_root RELEASE ROOT LOG [PACKAGE,...]:
# a fresh minimal Debian RELEASE (bookworm, trixie) in the new folder ROOT, by debootstrap
# --variant=minbase with the packages given, from the mirror and through the proxy that this
# machine's apt uses (the mirror of its own release serves the others too); its apt sources
# are RELEASE, RELEASE-updates and, where this machine has one, RELEASE-security, as a
# fresh install has them. debootstrap's output goes to LOG. Needs root and debootstrap.
# in_root ROOT COMMAND...: runs COMMAND chrooted in ROOT with /dev, /proc and /sys mounted,
# in a mount namespace of its own, so that the mounts end with it.

make_root() {
  # The host's own release, whose entries in apt's sources name the mirrors.
  host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' \
    | awk -v r="$host_release" '$2 == r && $3 == "main" { print $1; exit }')
  security=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' \
    | awk -v r="$host_release-security" '$2 == r && $3 == "main" { print $1; exit }')
  [ -n "$mirror" ] || fail "no source of Debian ($host_release main) in this machine's apt sources"
  eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
  [ -z "${http_proxy:-}" ] || export http_proxy
  debootstrap --variant=minbase ${4:+--include="$4"} "$1" "$2" "$mirror" >"$3" 2>&1 \
    || { tail -n 30 "$3" >&2; fail "debootstrap of $1 from $mirror failed"; }
  {
    echo "deb $mirror $1 main"
    echo "deb $mirror $1-updates main"
    [ -z "$security" ] || echo "deb $security $1-security main"
  } >"$2/etc/apt/sources.list"
  [ -z "${http_proxy:-}" ] || echo "Acquire::http::Proxy \"$http_proxy\";" >"$2/etc/apt/apt.conf.d/00proxy"
}

in_root() {
  unshare --mount --propagation private sh -c \
    'mount --rbind /dev "$0/dev" && mount -t proc proc "$0/proc" && mount --rbind /sys "$0/sys" && exec chroot "$0" "$@"' "$@"
}
