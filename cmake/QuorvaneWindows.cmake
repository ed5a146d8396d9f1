# The Windows build (the windows preset, cross-built with mingw-w64): the run time, the
# control, the public API's plain half and the quorvane command, and their tests, which run
# under Wine. The component module and the Qt programs are not built here yet.

# The run time is one DLL per process, as on Linux: the command, the API and every program
# link it, so a process has one desktop, one pump and one claim however many of our binaries
# it loads. Only what carries QV_EXPORT is exported (platform/base/export.h).
# There is no X server to reach on Windows.
set(QUORVANE_X11 OFF)

add_subdirectory(platform/base)
option(QUORVANE_WIN32 "Build the Win32 backend of the window system" ON)
add_subdirectory(platform/winsys)
add_subdirectory(platform/host)
add_subdirectory(platform/com)
foreach(layer qv_base qv_winsys qv_host qv_com)
  target_compile_definitions(${layer} PRIVATE QUORVANE_BUILDING_RUNTIME)
endforeach()

add_library(qvruntime SHARED)
target_link_libraries(qvruntime PUBLIC qv_base qv_winsys qv_host qv_com)
set_target_properties(qvruntime PROPERTIES PREFIX "" OUTPUT_NAME quorvane-runtime)
quorvane_strict(qvruntime)

add_subdirectory(control)
add_subdirectory(control/api)
add_subdirectory(tools)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
