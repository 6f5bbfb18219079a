# Read by cpack before it packs: Debian packages install under /usr, and
# the build must have been configured for it (the library directory, the
# RUNPATH choice and the pkg-config file are fixed at configure time).
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one has ${CPACK_PACKAGING_INSTALL_PREFIX})")
endif()
