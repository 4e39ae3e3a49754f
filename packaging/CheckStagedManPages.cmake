# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree, before it is
# packed. A build configured without scdoc installs no man pages; the
# package is refused rather than shipped without them.
set(man_dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man")
foreach(page man8/beacon-scanner.8.gz man1/beacon-companion.1.gz)
  if(NOT EXISTS "${man_dir}/${page}")
    message(FATAL_ERROR "The package would lack ${page}: apt-get install scdoc, "
                        "configure the build again, build it, then run cpack")
  endif()
endforeach()
