# Sourced by the scripts that try the project on a fresh Debian 12: a minimal
# debootstrap bookworm made once in a cache folder, then copied anew for each
# run. What apt downloads is kept between runs in the cache's apt-archives/,
# bind-mounted as the copy's apt cache; nothing installed is kept.
#
#   fresh_debian_root CACHE NAME [PACKAGE...]
#     makes CACHE/base (once, with PACKAGE... installed) and a fresh copy in
#     CACHE/run, with /proc, /dev and the kept downloads mounted; sets $root.
#     The mounts are undone when the calling script exits.
# Needs root and debootstrap; NAME prefixes the messages.

fresh_debian_mounts=()

fresh_debian_unmount() {
  local i
  for ((i = ${#fresh_debian_mounts[@]} - 1; i >= 0; i--)); do
    umount "${fresh_debian_mounts[i]}" 2>/dev/null || umount -l "${fresh_debian_mounts[i]}" || true
  done
  fresh_debian_mounts=()
}

fresh_debian_bind() {
  mount --bind "$1" "$2"
  fresh_debian_mounts+=("$2")
}

fresh_debian_root() {
  local cache=$1 name=$2
  shift 2
  local fail="$name: "
  [[ $(id -u) == 0 ]] || { echo "${fail}run as root (debootstrap and chroot need it)" >&2; return 1; }
  command -v debootstrap >/dev/null || { echo "${fail}debootstrap is missing: apt-get install debootstrap" >&2; return 1; }
  local mirror
  mirror=$(sed -n 's/^URIs: //p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  [[ -n $mirror ]] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  [[ -n $mirror ]] || { echo "${fail}no Debian mirror in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list" >&2; return 1; }
  mkdir -p "$cache/apt-archives/partial"
  trap fresh_debian_unmount EXIT

  local base=$cache/base
  if [[ ! -f $base/.ok ]]; then
    echo "${name}: making the base system in $base (once)" >&2
    rm -rf --one-file-system "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
      { echo "${fail}debootstrap failed: see $cache/debootstrap.log" >&2; return 1; }
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      cp /etc/apt/sources.list.d/debian.sources "$base/etc/apt/sources.list.d/"
      rm -f "$base/etc/apt/sources.list"
    fi
    rm -f "$base/etc/apt/apt.conf.d/docker-clean"
    echo 'APT::Keep-Downloaded-Packages "true";' >"$base/etc/apt/apt.conf.d/01keep-debs"
    # The package lists belong to the base, so that each run only asks
    # whether they changed.
    fresh_debian_bind /proc "$base/proc"
    fresh_debian_bind "$cache/apt-archives" "$base/var/cache/apt/archives"
    local status=0
    {
      chroot "$base" apt-get update -q &&
        if (($# > 0)); then
          DEBIAN_FRONTEND=noninteractive chroot "$base" apt-get install -y -q --no-install-recommends "$@"
        fi
    } >"$cache/base-apt.log" 2>&1 || status=$?
    fresh_debian_unmount
    ((status == 0)) || { echo "${fail}apt-get in the base failed: see $cache/base-apt.log" >&2; return 1; }
    touch "$base/.ok"
  fi

  root=$cache/run
  # A run that was killed may have left its mounts; removing the copy
  # through them would reach the host's /dev and the kept downloads.
  local mounted
  while read -r mounted; do
    umount "$mounted" 2>/dev/null || umount -l "$mounted"
  done < <(awk -v r="$root/" 'index($2 "/", r) == 1 { print $2 }' /proc/mounts | sort -r)
  rm -rf --one-file-system "$root"
  cp -a "$base" "$root"
  rm -f "$root/etc/apt/apt.conf.d/docker-clean"
  echo 'APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/01keep-debs"
  fresh_debian_bind /proc "$root/proc"
  fresh_debian_bind /dev "$root/dev"
  # A machine has its terminals and shared memory mounted inside /dev.
  local inside
  for inside in pts shm; do
    if mountpoint -q "/dev/$inside"; then fresh_debian_bind "/dev/$inside" "$root/dev/$inside"; fi
  done
  fresh_debian_bind "$cache/apt-archives" "$root/var/cache/apt/archives"
}
