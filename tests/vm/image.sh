#!/usr/bin/env bash
# Makes a guest of the virtual-machine test, or finds it made: a Debian 12
# root (from this machine's own apt sources) holding the kernel, bluetoothd,
# dbus and the scanner's runtime libraries, as an ext4 image beside the
# kernel and initrd it boots with. Two kinds:
#   image.sh [bare]   booted into a small init of ours (beacon-vm-init) that
#                     runs the host's guest/scenario and powers off
#   image.sh systemd  Debian's systemd as PID 1 with logind, journald,
#                     bluetoothd's own service, mosquitto and every dependency
#                     of the Debian package, so that the package installs
#                     without a network; a system service runs the host's
#                     guest/scenario as root and powers off when it ends
# Cached under BEACON_VM_CACHE, in a folder named after the hash of this file,
# the kind and the apt sources, so a changed recipe makes a new guest. Prints
# the folder on its last line of output.
set -euo pipefail

kind=${1:-bare}
case "$kind" in bare | systemd) ;; *) echo "image: no such kind of guest: $kind" >&2; exit 1 ;; esac
cache_root=${BEACON_VM_CACHE:-/var/tmp/beacon-vm}
sources=$(ls /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list 2>/dev/null || true)
[ -n "$sources" ] || { echo "image: no apt sources on this machine" >&2; exit 1; }
# shellcheck disable=SC2086
recipe=$( (cat "$0" $sources; echo "$kind") | sha256sum | cut -c1-16)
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
# The systemd guest adds what a user of the package has: systemd as init with
# logind (libpam-systemd) and the user's session bus under the user's manager
# (dbus-user-session), sudo for the README's commands, the package's own
# dependencies (libssl3 beside the above), and a broker with its clients.
systemd_packages=(
  systemd systemd-sysv libpam-systemd dbus-user-session sudo procps
  libssl3 mosquitto mosquitto-clients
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

# The systemd guest: the host's folder mounted from fstab, the scenario as a
# system service once the machine is up, the guest powered off whatever it
# does; localhost and broker.lan (the README's broker) are this machine (the
# root as made holds no hosts file); the user may sudo as
# the README's commands do. Timers and services a test run has no use for are
# masked, to keep the boot short under TCG.
write_systemd_guest() {
  local root=$1
  mkdir -p "$root/mnt/host" "$root/var/log/journal"
  echo "host /mnt/host 9p trans=virtio,version=9p2000.L,msize=262144 0 0" >>"$root/etc/fstab"
  printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 broker.lan\n' >"$root/etc/hosts"
  echo "beacon ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/beacon"
  chmod 440 "$root/etc/sudoers.d/beacon"
  cat >"$root/etc/systemd/system/beacon-vm-scenario.service" <<'EOF'
[Unit]
Description=The virtual-machine test's scenario
RequiresMountsFor=/mnt/host
After=multi-user.target
SuccessAction=poweroff
FailureAction=poweroff

[Service]
Type=exec
ExecStart=/mnt/host/guest/scenario
StandardOutput=journal+console
StandardError=journal+console
EOF
  mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
  ln -sf /etc/systemd/system/beacon-vm-scenario.service "$root/etc/systemd/system/multi-user.target.wants/"
  local unit
  for unit in apt-daily.timer apt-daily-upgrade.timer man-db.timer e2scrub_all.timer e2scrub_reap.service \
    fstrim.timer dpkg-db-backup.timer systemd-timesyncd.service getty@tty1.service serial-getty@ttyS0.service; do
    ln -sf /dev/null "$root/etc/systemd/system/$unit"
  done
}

build() {
  local work="$cache_root/.building-$recipe"
  rm -rf "$work"
  mkdir -p "$work"
  local mirrors=()
  for s in $sources; do mirrors+=("$s"); done
  [ "$kind" = systemd ] && packages+=("${systemd_packages[@]}")
  echo "image: mmdebstrap of Debian 12 ($kind) with ${packages[*]}" >&2
  # Bounded: a mirror that stops answering fails the run instead of holding it.
  timeout 1200 mmdebstrap --variant=apt --mode=root --format=directory \
    --aptopt='APT::Install-Recommends "false"' \
    --include="$(IFS=,; echo "${packages[*]}")" \
    --customize-hook='chroot "$1" useradd --create-home --uid 1000 --shell /bin/sh beacon' \
    --customize-hook='rm -rf "$1"/var/cache/apt/* "$1"/var/lib/apt/lists/*' \
    bookworm "$work/root" "${mirrors[@]}" >&2
  if [ "$kind" = systemd ]; then write_systemd_guest "$work/root"; else write_init "$work/root"; fi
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
  echo "$kind" >"$dir/kind"
  echo "image: made $dir in $(( $(date +%s) - started )) s" >&2
  # Guests of older recipes of this kind (or of no kind) are of no further use.
  for old in "$cache_root"/*/; do
    old=${old%/}
    [ "$old" != "$dir" ] || continue
    [ -f "$old/kind" ] && [ "$(cat "$old/kind")" != "$kind" ] && continue
    rm -rf "$old"
  done
else
  echo "image: cached $dir" >&2
fi
echo "$dir"
