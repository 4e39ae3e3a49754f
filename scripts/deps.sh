# Sourced by the scripts: installs the Debian packages they need, running
# apt-get update only when something is missing.
#
#   install_missing_packages run    what scripts/run needs: the build of the two
#                                   programs and their man pages, and the
#                                   simulated radio (buses, dbusmock, gdbus)
#   install_missing_packages test   that, and what the tests add: GoogleTest,
#                                   Google Benchmark, clang for the fuzz targets
#                                   and the package's checks
#   install_missing_packages vm     what the virtual machine test adds: qemu,
#                                   mmdebstrap, which makes its guests, and what
#                                   cpack needs for the package scenario
#
# scdoc makes the man pages; libmosquitto-dev is the MQTT client of
# beacon-companion mqtt, libssl-dev its TLS context. For the tests: dpkg-dev
# and file let cpack build the Debian package and find its dependencies,
# lintian checks it, groff-base
# checks the pages, systemd checks the units, procps reads the processes;
# mosquitto and mosquitto-clients are the broker and the consumer of the
# bridge's end-to-end test, openssl makes its TLS certificates.
BEACON_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsdbus-c++-dev libsystemd-dev nlohmann-json3-dev libfmt-dev uuid-dev libmosquitto-dev libssl-dev
  scdoc
  dbus dbus-daemon dbus-bin libglib2.0-bin python3-dbus python3-dbusmock python3-gi
)
BEACON_TEST_PACKAGES=(
  "${BEACON_RUN_PACKAGES[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  dpkg-dev file lintian groff-base procps systemd
  mosquitto mosquitto-clients openssl
)
# The broker of `scripts/run mqtt`.
BEACON_MQTT_DEMO_PACKAGES=(mosquitto mosquitto-clients)
BEACON_VM_PACKAGES=(qemu-system-x86 mmdebstrap e2fsprogs util-linux dpkg-dev file)

install_missing_packages() {  # run | mqtt_demo | test | vm
  local -n wanted="BEACON_${1^^}_PACKAGES"
  local missing=()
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
