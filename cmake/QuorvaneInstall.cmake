# What an install puts in place for programs built on the public API: the run time the API
# links, the API's two libraries, their headers, the CMake package Quorvane and the pkg-config
# modules quorvane and quorvane-qt. Every library finds its neighbours through $ORIGIN.
include(CMakePackageConfigHelpers)

set(QUORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)

# The run time is a dependency of the API's library, not a part of the package's interface:
# programs never link it by name.
install(TARGETS qvruntime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(TARGETS quorvane_api EXPORT QuorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The Qt half in an export set of its own, so that a program using only the plain classes
# finds the package without Qt installed.
install(TARGETS quorvane_api_qt EXPORT QuorvaneQtTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR})
install(EXPORT QuorvaneQtTargets NAMESPACE Quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/QuorvaneConfig.cmake
  INSTALL_DESTINATION ${QUORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/QuorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/QuorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/QuorvaneConfigVersion.cmake
  DESTINATION ${QUORVANE_CMAKE_DIR})

# The .pc files name their prefix relative to where they are, so the tree can be installed
# under any --prefix (or DESTDIR) and moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QUORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(QUORVANE_PC_PREFIX "\${pcfiledir}/${up}")
  set(QUORVANE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUORVANE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QUORVANE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(module quorvane quorvane-qt)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in
    ${PROJECT_BINARY_DIR}/cmake/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${module}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
