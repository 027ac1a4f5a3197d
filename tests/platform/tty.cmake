# tests/platform/tty.cmake: the terminal front end: whole upgrades under it,
# driven by keys through tmux, and its outcome line alone. Paths are
# relative to tests/.
add_executable(tty_tests
    platform/test_tty.cpp
    support/sim_process.cpp support/json_reader.cpp
)
target_include_directories(tty_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(tty_tests PRIVATE GTest::gtest_main)
nuv_test_paths(tty_tests DEVICE_SIM NUV_UPGRADE NUV_RELEASE_IMAGE WORK TTY_WORK tty_work)
gtest_discover_tests(tty_tests
    TEST_PREFIX "tty."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)

# The outcome line, fed the screens of a run as the front end sees them.
add_executable(tty_outcome_tests platform/test_tty_outcome.cpp)
target_include_directories(tty_outcome_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(tty_outcome_tests PRIVATE nuv_platform_front_ends GTest::gtest_main)
gtest_discover_tests(tty_outcome_tests TEST_PREFIX "tty." DISCOVERY_TIMEOUT 30)
