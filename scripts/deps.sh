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

install_missing_packages() {
  local missing=()
  for p in "${BEACON_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
