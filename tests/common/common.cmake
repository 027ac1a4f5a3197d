# tests/common/common.cmake: the shared helpers of common/. Paths are
# relative to tests/.
add_executable(common_tests common/test_common.cpp)
target_link_libraries(common_tests PRIVATE nuv_common GTest::gtest_main)
gtest_discover_tests(common_tests TEST_PREFIX "common." DISCOVERY_TIMEOUT 30)
