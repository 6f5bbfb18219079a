# The API reference: `ninja -C <build> api_docs` writes HTML into
# <build>/api_docs/html from the comments of the public headers (the
# module's and the platform's).  The headers document themselves with plain
# // comments; a filter reads those as documentation of the declaration
# that follows, so the reference says what the headers say.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(DOXYGEN_PROJECT_NAME "Vantro")
  set(DOXYGEN_PROJECT_BRIEF "Transceiver-slot inventory type module on the Kiv object runtime")
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/api_docs)
  set(DOXYGEN_EXTRACT_ALL YES)
  set(DOXYGEN_EXTRACT_PRIVATE NO)
  set(DOXYGEN_RECURSIVE YES)
  set(DOXYGEN_FILE_PATTERNS *.h)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_QUIET YES)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
  set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
  set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/README.md)
  set(DOXYGEN_INPUT_FILTER "sh ${PROJECT_SOURCE_DIR}/cmake/doxygen-comments.sh")
  doxygen_add_docs(api_docs
                   ${PROJECT_SOURCE_DIR}/README.md
                   ${PROJECT_SOURCE_DIR}/include
                   ${PROJECT_SOURCE_DIR}/platform/kiv/include
                   ${PROJECT_SOURCE_DIR}/platform/inventory/include
                   ${PROJECT_SOURCE_DIR}/platform/smbus/include
                   ${PROJECT_SOURCE_DIR}/platform/mdio/include
                   COMMENT "API reference (Doxygen) in ${PROJECT_BINARY_DIR}/api_docs/html")
else()
  message(STATUS "Doxygen not found: the api_docs target is left out (tools/setup.sh installs it)")
endif()
