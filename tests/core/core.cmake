# tests/core/core.cmake: the bottom layer of the upgrader (core/) alone: the
# upgrade context as the process starts, the trace hook and the random
# source. Included from tests/CMakeLists.txt, so paths are relative to
# tests/.
add_executable(core_tests
    core/test_upgrade_context.cpp
    core/test_trace.cpp
    core/test_random.cpp
)
target_link_libraries(core_tests PRIVATE nuv_core GTest::gtest_main)
gtest_discover_tests(core_tests
    TEST_PREFIX "core."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 60)
