# The API reference: Doxygen over the public headers, every public member documented and
# every warning an error. `cmake --build build --target docs` writes build/docs/api/html.
# With QUORVANE_INSTALL_API_REFERENCE, every build writes it and an install puts it beside
# the examples (QuorvaneInstall.cmake); that needs Doxygen.
option(QUORVANE_INSTALL_API_REFERENCE "Build the API reference with every build and install it" OFF)
if(QUORVANE_INSTALL_API_REFERENCE)
  find_package(Doxygen REQUIRED)
else()
  find_package(Doxygen QUIET)
endif()
if(DOXYGEN_FOUND)
  set(QUORVANE_DOXYGEN_OUTPUT ${PROJECT_BINARY_DIR}/docs/api)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/docs/Doxyfile @ONLY)
  set(every_build)
  if(QUORVANE_INSTALL_API_REFERENCE)
    set(every_build ALL)
  endif()
  add_custom_target(docs ${every_build}
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/docs/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "API reference from include/quorvane"
    VERBATIM)
endif()
