# Installation: what a consumer of an installed tree gets, and the promises
# the tree keeps without any help from the consumer.
#
#   tools/install.sh PREFIX                       (an optimised build)
#   cmake --install <build> --prefix <dir>        (any configured build)
#
# Component `runtime`: the five shared libraries, the programs, their man
# pages and the documentation (share/doc/vantro).  Component `dev`: the
# public headers, the libraries' link names, the CMake package
# (find_package(Vantro) gives Vantro::vantro and the platform targets it
# links) and the pkg-config file.  The Debian packages are these two
# components (cmake/Debian.cmake).
#
# Promises of an installed tree:
# - it can be moved: the libraries find each other and the programs find the
#   libraries through a RUNPATH relative to $ORIGIN (none is written when the
#   library directory is one the dynamic loader searches anyway), and the
#   CMake and pkg-config files locate the tree from where they are;
# - every library names what it uses (built with --no-undefined outside the
#   sanitizer builds), so each loads on its own;
# - the exported targets carry what a consumer needs: cxx_std_20, the
#   libraries linked transitively, and for a sanitizer build its options.
#   The pkg-config file says the same.
include(CMakePackageConfigHelpers)

# In link order: each library before the ones it uses.
set(VANTRO_PACKAGE_LIBRARIES vantro inventory hw_smbus hw_mdio kiv)
set(VANTRO_PACKAGE_PROGRAMS vantro_inspect vantro_replicate vantro_schema vantro_example)

set(VANTRO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantro)
set(VANTRO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantro)

# A library directory the loader searches by default needs no RUNPATH (and a
# Debian package must not carry one there).
set(vantro_system_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST vantro_system_libdirs)
  set(VANTRO_SYSTEM_LIBDIR ON)
else()
  set(VANTRO_SYSTEM_LIBDIR OFF)
endif()
file(RELATIVE_PATH vantro_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

foreach(lib ${VANTRO_PACKAGE_LIBRARIES})
  # The SONAME carries major.minor: before 1.0 a minor release may change
  # the ABI.
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
                                          SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  target_compile_features(${lib} PUBLIC cxx_std_20)
  if(NOT VANTRO_SYSTEM_LIBDIR)
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
foreach(program ${VANTRO_PACKAGE_PROGRAMS})
  if(NOT VANTRO_SYSTEM_LIBDIR)
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${vantro_bin_to_lib}")
  endif()
endforeach()
# Every library links the runtime, so its interface carries the sanitizer
# options to every consumer of an installed sanitizer build.
if(VANTRO_SANITIZE)
  target_compile_options(kiv INTERFACE "$<INSTALL_INTERFACE:${VANTRO_SANITIZER_FLAGS}>")
  target_link_options(kiv INTERFACE "$<INSTALL_INTERFACE:${VANTRO_SANITIZER_FLAGS}>")
endif()

install(TARGETS ${VANTRO_PACKAGE_LIBRARIES}
        EXPORT VantroTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS ${VANTRO_PACKAGE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
foreach(dir include platform/kiv/include platform/inventory/include platform/smbus/include platform/mdio/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
          FILES_MATCHING PATTERN "*.h" PATTERN "*.def")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VANTRO_DOC_DIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VANTRO_DOC_DIR} COMPONENT runtime)

install(EXPORT VantroTargets NAMESPACE Vantro:: DESTINATION ${VANTRO_CMAKE_DIR} COMPONENT dev)
set(VANTRO_PACKAGE_SANITIZED ${VANTRO_SANITIZE})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VantroConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VantroConfig.cmake INSTALL_DESTINATION ${VANTRO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantroConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VantroConfig.cmake ${PROJECT_BINARY_DIR}/VantroConfigVersion.cmake
        DESTINATION ${VANTRO_CMAKE_DIR} COMPONENT dev)

# pkg-config: the same libraries, flags and (outside the loader's own
# directories) the same RUNPATH promise as the CMake package.  The prefix is
# found from the file's own place unless the tree is the system's.
if(VANTRO_SYSTEM_LIBDIR)
  set(VANTRO_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(VANTRO_PC_RPATH "")
else()
  file(RELATIVE_PATH vantro_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" vantro_pc_to_prefix "${vantro_pc_to_prefix}")
  set(VANTRO_PC_PREFIX "\${pcfiledir}/${vantro_pc_to_prefix}")
  set(VANTRO_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
list(TRANSFORM VANTRO_PACKAGE_LIBRARIES PREPEND -l OUTPUT_VARIABLE vantro_pc_libs)
string(JOIN " " VANTRO_PC_LIBS ${vantro_pc_libs})
set(VANTRO_PC_CFLAGS "")
set(VANTRO_PC_LDFLAGS "")
if(VANTRO_SANITIZE)
  string(JOIN " " vantro_pc_sanitizer ${VANTRO_SANITIZER_FLAGS})
  set(VANTRO_PC_CFLAGS " ${vantro_pc_sanitizer}")
  set(VANTRO_PC_LDFLAGS " ${vantro_pc_sanitizer}")
endif()
set(VANTRO_PC_LIBS_PRIVATE "")
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND VANTRO_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vantro.pc.in ${PROJECT_BINARY_DIR}/vantro.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

include(${PROJECT_SOURCE_DIR}/cmake/ManPages.cmake)

# What an install needs built, and nothing else (tools/install.sh builds
# this target alone: no tests, no benchmarks).
add_custom_target(vantro_installables)
add_dependencies(vantro_installables ${VANTRO_PACKAGE_LIBRARIES} ${VANTRO_PACKAGE_PROGRAMS})
if(TARGET vantro_man_pages)
  add_dependencies(vantro_installables vantro_man_pages)
endif()
