# The API reference: Doxygen over the public headers, every public member documented and
# every warning an error. `cmake --build build --target docs` writes build/docs/api/html.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(QUORVANE_DOXYGEN_OUTPUT ${PROJECT_BINARY_DIR}/docs/api)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/docs/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/docs/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "API reference from include/quorvane"
    VERBATIM)
endif()
