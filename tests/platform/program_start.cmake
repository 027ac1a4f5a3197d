# tests/platform/program_start.cmake: the native programs before their
# first screen: the command line, and the TFTP ports' privilege checked as
# an ordinary user in a network namespace (root only; skipped otherwise),
# on copies of the programs in a folder of the test's own that the user
# can reach. Paths are relative to tests/.
add_executable(program_start_tests platform/test_program_start.cpp)
target_link_libraries(program_start_tests PRIVATE nuv_common GTest::gtest_main)
target_compile_definitions(program_start_tests PRIVATE
    NUV_PROGRAMS="${CMAKE_BINARY_DIR}"
    NUV_VERSION="${PROJECT_VERSION}")
add_dependencies(program_start_tests nuv-upgrade nuv-upgrade-adapter nuv-upgrade-transition
    nuv-fleet nuv-device-sim)
gtest_discover_tests(program_start_tests
    TEST_PREFIX "program_start."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 60)
