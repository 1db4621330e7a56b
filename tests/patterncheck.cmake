# Tests of patterncheck: G.826's rules on synthetic seconds, capture files written from tables of impairments and
# plain streams read by the program, its options and exit statuses, live
# capture on a tap in a private network namespace behind an impairing relay,
# and the picture of a run, read as XML and rendered by a browser.
set(patterncheck_tests_dir ${CMAKE_CURRENT_LIST_DIR}/patterncheck)
add_executable(patterncheck_tests
  ${patterncheck_tests_dir}/offline_test.cpp
  ${patterncheck_tests_dir}/g826_test.cpp
  ${patterncheck_tests_dir}/picture_test.cpp)
# Live capture needs the emulator to pass packet sockets through; the target
# suite runs the offline tests, its natives the live ones and the picture in
# the browser (Chromium, this machine's, and libpng to read its screenshots).
if(NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
  target_sources(patterncheck_tests PRIVATE ${patterncheck_tests_dir}/live_test.cpp
                                           ${patterncheck_tests_dir}/line_rate_test.cpp
                                           ${patterncheck_tests_dir}/picture_browser_test.cpp)
  target_link_libraries(patterncheck_tests PRIVATE PkgConfig::PNG)
endif()
target_include_directories(patterncheck_tests PRIVATE ${patterncheck_tests_dir})
target_link_libraries(patterncheck_tests PRIVATE testsupport patterncheck-core GTest::gtest_main)
add_dependencies(patterncheck_tests patterncheck patterngen)
gtest_discover_tests(patterncheck_tests NO_PRETTY_VALUES PROPERTIES LABELS patterncheck)

# The impairing relay as a program, for scripts/demo-link.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(link-relay ${patterncheck_tests_dir}/link_relay.cpp)
  target_link_libraries(link-relay PRIVATE testsupport)
endif()
