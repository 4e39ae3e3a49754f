# Debian package of the programs, the user unit and the man pages:
#   cmake --build build && cpack -G DEB --config build/CPackConfig.cmake -B <out>
# or `cpack -G DEB` in the build folder. Included from the top-level
# CMakeLists.txt, after every install() rule, so CPack sees the whole project.

if(NOT PROJECT_VERSION)
  message(FATAL_ERROR "The package takes its version from project(... VERSION x.y.z)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME beacon-scanner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# BEACON_PACKAGE_MAINTAINER is set beside the changelog that names it too
# (packaging/CMakeLists.txt).
set(CPACK_PACKAGE_CONTACT "${BEACON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bluetooth LE iBeacon scanner for a desktop companion application")
# Wrapped by hand: dpkg shows the lines as they are, and an empty line
# separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [=[
beacon-scanner listens for Bluetooth LE iBeacon advertisements through
BlueZ, keeps the list of beacons heard with a distance and proximity
estimate, and publishes it every five seconds to the companion
application of the same user on the session bus. It runs as a systemd
user service, one per session, and exits when the companion asks it to
or stops answering.

beacon-companion shows the scanner's publications live in a terminal,
checks that the scanner is alive, and asks it to exit. Its mqtt command
makes the machine a room-presence node: it forwards the beacons heard to
an MQTT broker in the layout Home Assistant's mqtt_room sensor and
ESPresense-companion read.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# <name>_<version>_<arch>.deb, the name apt and dpkg users expect.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# dpkg-shlibdeps (package dpkg-dev, which also needs `file`) reads the
# binaries' NEEDED entries and writes Depends with the Debian packages and
# versions the build linked against: libsdbus-c++1, libsystemd0, libfmt9,
# libmosquitto1, libstdc++6, libc6 ... A hand-written list would go stale with every
# library the sources start or stop using.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The unit runs under the user's systemd, which has a session bus only with
# dbus-user-session; without it the scanner can still be run by hand in a
# desktop session. Without BlueZ the scanner hears nothing (it reports
# Bluetooth as unsupported), but a machine may run only the companion side or
# a simulated radio: both are recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session, bluez")

# The user units of every running user manager are stopped before a removal
# and restarted after an upgrade: one script, run by dpkg under both names.
set(maintscripts "")
foreach(script prerm postinst)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/maintscript ${CMAKE_BINARY_DIR}/maintscripts/${script} COPYONLY)
  list(APPEND maintscripts ${CMAKE_BINARY_DIR}/maintscripts/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${maintscripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# RelWithDebInfo binaries are mostly debug information.
set(CPACK_STRIP_FILES ON)

# Without scdoc the build installs no man pages; a package must not quietly
# ship without them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CheckStagedManPages.cmake)

include(CPack)
