# The build's identity for the program: target dbtool_build_info, whose users
# include "BuildInfo.h" (DBTOOL_VERSION, DBTOOL_COMMIT, DBTOOL_PLATFORM). The
# version is the project's; the commit is read at every build.
set(DBTOOL_COMMIT "" CACHE STRING "The commit named by --version when the tree has no git (empty: ask git)")
if(WIN32)
  set(dbtool_platform "Windows ${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(dbtool_platform "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(dbtool_build_info_dir ${CMAKE_BINARY_DIR}/build-info)
add_custom_target(dbtool_build_info_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${dbtool_build_info_dir}/BuildInfo.h
          -DVERSION=${PROJECT_VERSION} "-DPLATFORM=${dbtool_platform}" "-DCOMMIT=${DBTOOL_COMMIT}"
          -P ${CMAKE_CURRENT_LIST_DIR}/BuildInfo.cmake
  BYPRODUCTS ${dbtool_build_info_dir}/BuildInfo.h
  COMMENT "" VERBATIM)
add_library(dbtool_build_info INTERFACE)
target_include_directories(dbtool_build_info INTERFACE ${dbtool_build_info_dir})
add_dependencies(dbtool_build_info dbtool_build_info_header)
