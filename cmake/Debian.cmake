# Debian packages through CPack, from a Release build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (tools/test.sh makes them in build/deb):
#
#   cpack --config <build>/CPackConfig.cmake -G DEB
#
# vantro      the install component `runtime`: the shared libraries, the
#             programs, their man pages, share/doc/vantro.
# vantro-dev  the component `dev`: headers, link names, the CMake package
#             and the pkg-config file; depends on vantro of the same version.
#
# Package version = project version = <Inventory/Xcvr/Version.h>.  The
# runtime's dependencies come from dpkg-shlibdeps; the libraries get a
# shlibs file and the loader-cache trigger.
set(VANTRO_PACKAGE_CONTACT "Vantro developers <vantro@example.com>"
    CACHE STRING "Maintainer of the Debian packages (name <address>)")

# Each package's copyright and changelog, under its own share/doc name.  The
# dev package's copy and the changelogs go only into component installs
# (the packages), not into a plain `cmake --install`.
set(CPACK_PACKAGE_CONTACT ${VANTRO_PACKAGE_CONTACT})
string(TIMESTAMP VANTRO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${VANTRO_DOC_DIR} COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${VANTRO_DOC_DIR} COMPONENT runtime
        EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantro-dev COMPONENT dev EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantro)
set(CPACK_PACKAGE_VENDOR "The Vantro developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vantro)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The shlibs file (a program built against this version needs at least it)
# and the loader-cache trigger, written here: CPack's own shlibs option
# adds maintainer scripts that call ldconfig, which Debian replaced by the
# trigger.
set(vantro_shlibs "")
foreach(lib ${VANTRO_PACKAGE_LIBRARIES})
  string(APPEND vantro_shlibs "lib${lib} ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} vantro (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs "${vantro_shlibs}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package holds the libraries and the programs, so its name is not the
# libraries'; lintian is told so.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/vantro.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vantro COMPONENT runtime EXCLUDE_FROM_ALL)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "transceiver-slot inventory module on the Kiv object runtime
Vantro defines the data model of the transceiver slots of a network device
(slots, their directory, the placed transceivers and the small value types
that qualify them) on the Kiv object runtime: validated attributes, change
notification, replication to peer processes through a binary attribute log,
generic access by attribute identifier and a text form for every value.
.
This package holds the shared libraries (the module and the platform
libraries it runs on) and the inspection, replication and schema programs.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME vantro-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "vantro (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "transceiver-slot inventory module: headers and build files
Vantro defines the data model of the transceiver slots of a network device
on the Kiv object runtime.
.
This package holds what a program needs to build against Vantro: the public
C++20 headers, the libraries' link names, the CMake package
(find_package(Vantro), target Vantro::vantro) and the pkg-config file.")

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/CPackProjectConfig.cmake)
include(CPack)
