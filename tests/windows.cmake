# The tests of the Windows build. GoogleTest is built from source with the same compiler, as
# no Windows build of it is packaged. Each test program's main puts its tests on a desktop of
# their own (support/windows_test_main.cpp).
set(INSTALL_GTEST OFF)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Every test program links this main as an object, so GoogleTest's own main, which a test's
# folder may name as on Linux, is never taken from its library.
add_library(test_windows_main OBJECT support/windows_test_main.cpp)
target_link_libraries(test_windows_main PUBLIC GTest::gmock)
quorvane_strict(test_windows_main)

# As on Linux, one test executable per unit folder. Tests are listed when ctest runs, not when
# they are built: listing runs the program under Wine, which a build should not need.
function(quorvane_test name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE test_windows_main GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  quorvane_strict(${name})
  # Beside the run time's DLL, where Windows looks for the DLLs a program links first.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${label})
endfunction()

add_subdirectory(platform/base)
add_subdirectory(platform/winsys)
if(QUORVANE_WIN32)
  add_subdirectory(platform/winsys_win32)
endif()
add_subdirectory(platform/host)
add_subdirectory(control)
add_subdirectory(api)
add_subdirectory(tools)
add_subdirectory(windows_programs)

# Of the component machinery, Windows builds the value types and the dispatch model; the
# module loading, the file-based store and the type-library files stay Linux's (the
# component layer there is the system's COM).
quorvane_test(com_test unit
  platform/com/guid_test.cpp
  platform/com/unknown_test.cpp
  platform/com/variant_test.cpp
  platform/com/dispatch_test.cpp
  platform/com/dual_test.cpp
  platform/com/connection_point_test.cpp
  platform/com/result_test.cpp
)
target_link_libraries(com_test PRIVATE qvruntime)

quorvane_test(test_windows_desktop unit support/windows_test_desktop_test.cpp)
add_subdirectory(control_component_windows)
