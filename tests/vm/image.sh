#!/usr/bin/env bash
# Makes the guest of the virtual-machine test, or finds it made: a Debian 12
# root (from this machine's own apt sources) holding the kernel, bluetoothd,
# dbus and the scanner's runtime libraries, as an ext4 image beside the
# kernel and initrd it boots with. Cached under BEACON_VM_CACHE, in a folder
# named after the hash of this file and of the apt sources, so a changed
# recipe makes a new guest. Prints the folder on its last line of output.
set -euo pipefail

cache_root=${BEACON_VM_CACHE:-/var/tmp/beacon-vm}
sources=$(ls /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list 2>/dev/null || true)
[ -n "$sources" ] || { echo "image: no apt sources on this machine" >&2; exit 1; }
# shellcheck disable=SC2086
recipe=$(cat "$0" $sources | sha256sum | cut -c1-16)
dir="$cache_root/$recipe"

# What the guest runs: the kernel and its modules (hci_vhci, 9p), bluetoothd
# and its tools, the buses, python3 for the radio, the libraries the host's
# build of the scanner and the companion link; bleak for the benchmark's other client.
packages=(
  linux-image-amd64 kmod udev mount
  bluez dbus dbus-bin dbus-daemon
  python3 python3-bleak
  libsdbus-c++1 libsystemd0 libfmt9 libuuid1 libstdc++6 libmosquitto1
)

# The guest's first process: the mounts a program needs, the host's folder,
# then the scenario found there. Whatever that does, the guest powers off.
write_init() {
  cat >"$1/sbin/beacon-vm-init" <<'EOF'
#!/bin/sh
# The initramfs leaves some of these mounted.
mount_once() {
  mkdir -p "$3"
  mountpoint -q "$3" || mount -t "$1" "$2" "$3"
}
mount_once proc proc /proc
mount_once sysfs sysfs /sys
mount_once devtmpfs devtmpfs /dev
mount_once devpts devpts /dev/pts
mount_once tmpfs tmpfs /run
mount_once tmpfs tmpfs /tmp
mount_once tmpfs tmpfs /dev/shm
modprobe -q 9pnet_virtio
modprobe -q 9p
mkdir -p /mnt/host
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 host /mnt/host; then
  /mnt/host/guest/scenario
else
  echo "beacon-vm: the host's folder is not there"
fi
sync
echo 1 >/proc/sys/kernel/sysrq
echo o >/proc/sysrq-trigger
sleep 60
EOF
  chmod 755 "$1/sbin/beacon-vm-init"
}

build() {
  local work="$cache_root/.building-$recipe"
  rm -rf "$work"
  mkdir -p "$work"
  local mirrors=()
  for s in $sources; do mirrors+=("$s"); done
  echo "image: mmdebstrap of Debian 12 with ${packages[*]}" >&2
  # Bounded: a mirror that stops answering fails the run instead of holding it.
  timeout 1200 mmdebstrap --variant=apt --mode=root --format=directory \
    --aptopt='APT::Install-Recommends "false"' \
    --include="$(IFS=,; echo "${packages[*]}")" \
    --customize-hook='chroot "$1" useradd --create-home --uid 1000 --shell /bin/sh beacon' \
    --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*' \
    bookworm "$work/root" "${mirrors[@]}" >&2
  write_init "$work/root"
  cp -L "$work/root/vmlinuz" "$work/vmlinuz"
  cp -L "$work/root/initrd.img" "$work/initrd.img"
  echo "image: ext4 image of the root" >&2
  mke2fs -q -t ext4 -L beacon-vm -d "$work/root" "$work/root.img" 2G >&2
  rm -rf "$work/root"
  rm -rf "$dir"
  mv "$work" "$dir"
}

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9
if [ ! -f "$dir/root.img" ]; then
  started=$(date +%s)
  build
  echo "image: made $dir in $(( $(date +%s) - started )) s" >&2
  # Guests of older recipes are of no further use.
  find "$cache_root" -mindepth 1 -maxdepth 1 -type d ! -name "$recipe" -exec rm -rf {} +
else
  echo "image: cached $dir" >&2
fi
echo "$dir"
