# Provides GTest::gtest, GTest::gtest_main and GTest::gmock to the tests. The
# native build takes the installed GoogleTest; a build for another machine
# compiles it from the sources that Debian's googletest package installs,
# with that build's compiler, since the installed libraries are for this one.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${GOOGLETEST_SOURCE_DIR} (Debian package googletest)")
endif()
# Only as much as the tests link, and none of it in this project's install.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest names some of these itself, depending on its install settings.
foreach(library gtest gtest_main gmock gmock_main)
  # Third-party code: its warnings are not this project's to fix.
  set_target_properties(${library} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
