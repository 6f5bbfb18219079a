# The API reference: `ninja -C <build> api_docs` writes HTML into
# <build>/api_docs/html (and XML beside it, which the reference's check
# reads: cmake/check_api_docs.py) from the public headers, the module's and
# the platform's, with README.md as the main page and docs/ beside it.
#
# Doxygen sees what the compiler sees: the filter (cmake/doxygen-filter.py)
# inlines the attribute lists (*.def) the headers include, and Doxygen's
# preprocessor expands their rows with the header's own macros, the include
# path and the compiler's predefined macros, so every accessor, mutator and
# callback made from a list is on its class page with the contract its macro
# states.  The headers document themselves with plain // comments, which
# the filter reads as documentation.  Any warning fails the build.
find_package(Doxygen QUIET)
find_package(Python3 QUIET COMPONENTS Interpreter)
if(NOT DOXYGEN_FOUND OR NOT Python3_Interpreter_FOUND)
  message(STATUS "Doxygen or Python 3 not found: the api_docs target is left out (tools/setup.sh installs them)")
  return()
endif()

set(vantro_doc_include_dirs
    ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/platform/kiv/include
    ${PROJECT_SOURCE_DIR}/platform/inventory/include
    ${PROJECT_SOURCE_DIR}/platform/smbus/include
    ${PROJECT_SOURCE_DIR}/platform/mdio/include)
string(JOIN " " vantro_doc_filter_dirs ${vantro_doc_include_dirs})

set(DOXYGEN_PROJECT_NAME "Vantro")
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_PROJECT_BRIEF "Transceiver-slot inventory type module on the Kiv object runtime")
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/api_docs)
set(DOXYGEN_EXTRACT_ALL YES)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_RECURSIVE YES)
set(DOXYGEN_FILE_PATTERNS *.h *.md)
set(DOXYGEN_IMAGE_PATH ${PROJECT_SOURCE_DIR}/docs)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_GENERATE_XML YES)
set(DOXYGEN_QUIET YES)
set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/README.md)
set(DOXYGEN_INPUT_FILTER "${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/doxygen-filter.py ${vantro_doc_filter_dirs}")
set(DOXYGEN_BUILTIN_STL_SUPPORT YES)
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF NO)
set(DOXYGEN_SEARCH_INCLUDES YES)
set(DOXYGEN_INCLUDE_PATH ${vantro_doc_include_dirs})
set(DOXYGEN_PREDEFINED "__cplusplus=202002L")
set(DOXYGEN_STRIP_FROM_PATH ${vantro_doc_include_dirs} ${PROJECT_SOURCE_DIR})
set(DOXYGEN_STRIP_FROM_INC_PATH ${vantro_doc_include_dirs})
doxygen_add_docs(api_docs
                 ${PROJECT_SOURCE_DIR}/README.md
                 ${PROJECT_SOURCE_DIR}/docs
                 ${vantro_doc_include_dirs}
                 COMMENT "API reference (Doxygen) in ${PROJECT_BINARY_DIR}/api_docs/html")
