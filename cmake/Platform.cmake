# Platform settings. On Windows (the mingw-w64 cross build): one static exe with
# its resources; GoogleTest built from Debian's sources with the cross compiler.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

# Windows 7 API level; W functions by default; no min/max macros in C++ code.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX)

# Nothing of the compiler's runtime as a DLL: the exe imports system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  add_link_options(-s)
endif()

# Size of the shipped exe (scripts/exe-report checks it). The client waits on
# the server and on the user, never on its own code: -O2 instead of -O3, and
# -Os for the window's code (app/, platform/ui/), the copies (bound by the disk and the network) and
# the scheduler's, the secrets' and the trust checks', and whatever runs once a step (files in Arhiv, the
# history, the services, the settings; not the server's conversation). Every function and object in
# a section of its own, so that the linker drops what nothing uses.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  string(REPLACE "-O3" "-O2" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
  string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
endif()
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

# -Os for every source under app/, platform/ui/ and the copies' folders, whichever target it is in:
# applied once all directories are read, so new files and targets get it too.
function(dbtool_size_optimise_window_code dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(sources ${t} SOURCES)
    if(NOT sources)
      continue()
    endif()
    get_target_property(target_dir ${t} SOURCE_DIR)
    foreach(src ${sources})
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${target_dir} OUTPUT_VARIABLE abs)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
      if(rel MATCHES "^(app|platform/ui|offsite|monitoring|platform/http|platform/transfer)/.*\\.cpp$" OR
         rel MATCHES "^platform/(scheduler|secrets|trust|elevation|fbclient/win32)/.*\\.cpp$" OR
         rel MATCHES "^(maintenance/(BeforeCopies|RestoreSwap|SwapRecovery)|platform/filesystem/.*)\\.cpp$" OR
         rel MATCHES "^(frontol|platform/(folder|process|console|services|instance|eventlog|ini|pathcheck|clock))/.*\\.cpp$" OR
         rel MATCHES "^maintenance/(BackupFiles|History|Rotation|Maintenance|PathCheck|RestoreEstimate|SafeRestore|Verify)\\.cpp$")
        set_property(SOURCE ${abs} TARGET_DIRECTORY ${t} APPEND PROPERTY COMPILE_OPTIONS -Os)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    dbtool_size_optimise_window_code(${sub})
  endforeach()
endfunction()
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dbtool_size_optimise_window_code ${CMAKE_SOURCE_DIR})
endif()

# The test executables cannot run at build time here; CTest lists their cases
# when it runs them (under Wine).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/mingw)

set(DBTOOL_WIN32_RESOURCES ${CMAKE_SOURCE_DIR}/resources/win32)
# The manifest's assembly version is the project's (configured into the build,
# where the resource compiler finds it before the source folder).
set(DBTOOL_MANIFEST_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(DBTOOL_WIN32_CONFIGURED ${CMAKE_BINARY_DIR}/resources-win32)
configure_file(${DBTOOL_WIN32_RESOURCES}/dbtool.manifest ${DBTOOL_WIN32_CONFIGURED}/dbtool.manifest @ONLY)

# The exe's resources (manifest, version, icons, cursor, pictures) for a target
# defined in the calling directory.
function(dbtool_win32_resources target)
  set(rc ${DBTOOL_WIN32_RESOURCES}/dbtool.rc)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${DBTOOL_WIN32_CONFIGURED} ${DBTOOL_WIN32_RESOURCES})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${DBTOOL_WIN32_CONFIGURED}/dbtool.manifest)
  set_property(SOURCE ${rc} APPEND PROPERTY COMPILE_DEFINITIONS
    DBTOOL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    DBTOOL_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    DBTOOL_VERSION_PATCH=${PROJECT_VERSION_PATCH})
endfunction()

# The event-log message table (events.mc through windmc) for a target whose
# module the source "dbtool" names as its message file.
function(dbtool_win32_event_messages target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/event-messages)
  set(mc ${DBTOOL_WIN32_RESOURCES}/events.mc)
  add_custom_command(OUTPUT ${out}/events.rc ${out}/events.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${DBTOOL_MINGW_TRIPLE}-windmc -r ${out} -h ${out} ${mc}
    DEPENDS ${mc} VERBATIM)
  target_sources(${target} PRIVATE ${out}/events.rc)
  set_property(SOURCE ${out}/events.rc APPEND PROPERTY INCLUDE_DIRECTORIES ${out})
  set_property(SOURCE ${out}/events.rc APPEND PROPERTY OBJECT_DEPENDS ${out}/events.bin)
endfunction()

# The program's exe: wWinMain, the GUI subsystem and the resources.
function(dbtool_configure_executable target)
  target_link_options(${target} PRIVATE -municode -mwindows)
  dbtool_win32_resources(${target})
  dbtool_win32_event_messages(${target})
  # The shipped file: build/<preset>/dbtool.exe.
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
