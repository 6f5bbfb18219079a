# Man pages of the installed programs, made with help2man from each
# program's own --help, so a page never says other than the program.  The
# programs run at build time (found on PATH by their bare name, so that the
# usage they print names them as a user types them).  Pages are compressed
# as Debian wants them (gzip -9n: no name, no time stamp).
#
# Without help2man the pages are left out with a message; tools/setup.sh
# installs it.
find_program(VANTRO_HELP2MAN help2man)
find_program(VANTRO_GZIP gzip)
if(NOT VANTRO_HELP2MAN OR NOT VANTRO_GZIP)
  message(STATUS "help2man or gzip not found: the programs' man pages are left out (tools/setup.sh installs them)")
  return()
endif()

# One line each: the page's NAME, what the program is for.
set(vantro_man_vantro_inspect "read value text forms and inspect inventories through the generic interface")
set(vantro_man_vantro_replicate "serve, mirror and decode a transceiver-slot inventory replicated between processes")
set(vantro_man_vantro_schema "print the schema the Vantro library declares to the type registry")
set(vantro_man_vantro_example "build a directory of transceiver slots and print what its observers hear")

set(vantro_man_dir ${PROJECT_BINARY_DIR}/man/man1)
set(vantro_man_pages "")
foreach(program ${VANTRO_PACKAGE_PROGRAMS})
  if(NOT DEFINED vantro_man_${program})
    message(FATAL_ERROR "cmake/ManPages.cmake: no man page description for ${program}")
  endif()
  set(page ${vantro_man_dir}/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vantro_man_dir}
    COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:/usr/bin:/bin"
            ${VANTRO_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            "--name=${vantro_man_${program}}" --source=Vantro --include=${PROJECT_SOURCE_DIR}/cmake/man-see-also.h2m
            --output=${page} ${program}
    COMMAND ${VANTRO_GZIP} -9nf ${page}
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/man-see-also.h2m
    COMMENT "Man page of ${program} (help2man)"
    VERBATIM)
  list(APPEND vantro_man_pages ${page}.gz)
endforeach()
add_custom_target(vantro_man_pages ALL DEPENDS ${vantro_man_pages})
install(FILES ${vantro_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
