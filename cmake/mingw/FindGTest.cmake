# GoogleTest for the mingw-w64 cross build. Debian has no mingw package of it,
# so the sources of the `googletest` package are built with the cross compiler.
if(TARGET GTest::gtest)
  set(GTest_FOUND TRUE)
  set(GTEST_FOUND TRUE)
  return()
endif()

set(DBTOOL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${DBTOOL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  if(GTest_FIND_REQUIRED)
    message(FATAL_ERROR "GoogleTest sources not found at ${DBTOOL_GOOGLETEST_SOURCE} (package googletest)")
  endif()
  set(GTest_FOUND FALSE)
  return()
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${DBTOOL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)
