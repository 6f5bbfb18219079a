# Installation: the public headers, the five shared libraries, an exported
# CMake package (find_package(Vantro) gives Vantro::vantro and the platform
# targets it links) and a pkg-config file.
#
#   cmake --install <build> --prefix <dir>
include(CMakePackageConfigHelpers)

install(TARGETS kiv hw_smbus hw_mdio inventory vantro
        EXPORT VantroTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(dir include platform/kiv/include platform/inventory/include platform/smbus/include platform/mdio/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h" PATTERN "*.def")
endforeach()

set(VANTRO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantro)
install(EXPORT VantroTargets NAMESPACE Vantro:: DESTINATION ${VANTRO_CMAKE_DIR})
# A consumer of a sanitizer build must link the sanitizer runtimes too; the
# package says how it was built.
set(VANTRO_PACKAGE_SANITIZED ${VANTRO_SANITIZE})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VantroConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VantroConfig.cmake INSTALL_DESTINATION ${VANTRO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantroConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VantroConfig.cmake ${PROJECT_BINARY_DIR}/VantroConfigVersion.cmake
        DESTINATION ${VANTRO_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/vantro.pc.in ${PROJECT_BINARY_DIR}/vantro.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
