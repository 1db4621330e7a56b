# Tests of patterngen: send_raw_packet called directly, and the program as a
# whole, on tap interfaces in private network namespaces.
set(patterngen_tests_dir ${CMAKE_CURRENT_LIST_DIR}/patterngen)
add_executable(patterngen_tests
  ${patterngen_tests_dir}/send_raw_packet_test.cpp
  ${patterngen_tests_dir}/program_test.cpp)
target_include_directories(patterngen_tests PRIVATE ${patterngen_tests_dir})
target_link_libraries(patterngen_tests PRIVATE rawsend testsupport GTest::gtest_main)
# The tests start the program, so it is built with them.
add_dependencies(patterngen_tests patterngen)
# Labelled, so that "ctest -L patterngen" runs just these.
gtest_discover_tests(patterngen_tests NO_PRETTY_VALUES PROPERTIES LABELS patterngen)

# Preloaded into patterngen by the test of an interface that goes between two
# requests.
add_library(remove_after_flags MODULE ${patterngen_tests_dir}/remove_after_flags.c)
target_link_libraries(remove_after_flags PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(patterngen_tests remove_after_flags)
target_compile_definitions(patterngen_tests PRIVATE
  TEST_REMOVE_AFTER_FLAGS="$<TARGET_FILE:remove_after_flags>")
