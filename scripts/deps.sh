# Sourced by the scripts: installs the Debian packages the build and the tests
# need, running apt-get update only when something is missing. scdoc makes the
# man pages; dpkg-dev and file let cpack build the Debian package and find its
# dependencies; groff-base checks the pages.
BEACON_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsdbus-c++-dev libsystemd-dev nlohmann-json3-dev libfmt-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  scdoc dpkg-dev file groff-base
  dbus dbus-daemon dbus-bin libglib2.0-bin python3-dbus python3-dbusmock python3-gi procps systemd
)
# What tests/vm/run needs besides: qemu, and mmdebstrap to make its guest.
BEACON_VM_PACKAGES=(qemu-system-x86 mmdebstrap e2fsprogs util-linux)

# Installs the packages named, or BEACON_PACKAGES when none is.
install_missing_packages() {
  local missing=() wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${BEACON_PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
