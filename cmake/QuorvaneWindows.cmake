# The Windows build (the windows preset, cross-built with mingw-w64): the layers that build for
# Windows so far, and their tests, which run under Wine.
add_subdirectory(platform/base)
add_subdirectory(platform/winsys)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
