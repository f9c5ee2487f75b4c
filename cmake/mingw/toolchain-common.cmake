# Cross build for Windows with Debian's mingw-w64 (the -posix compilers, which
# have std::thread and std::mutex). The including file sets CMAKE_SYSTEM_PROCESSOR
# and DBTOOL_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${DBTOOL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DBTOOL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DBTOOL_MINGW_TRIPLE}-windres)
# Libraries of the target only: the host's pkg-config would offer Linux ones.
set(PKG_CONFIG_EXECUTABLE ${DBTOOL_MINGW_TRIPLE}-pkg-config)

set(CMAKE_FIND_ROOT_PATH /usr/${DBTOOL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
