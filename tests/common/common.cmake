# tests/common/common.cmake: the shared helpers of common/. Paths are
# relative to tests/.
add_executable(common_tests
    common/test_ascii.cpp
    common/test_protocol_quoting.cpp
    common/test_ipv4.cpp
    common/test_tftp_fields.cpp
    common/test_write_all.cpp
    common/test_visible_text.cpp
    common/test_device_contract.cpp
    common/test_route_lookup.cpp
    common/test_arp_packet.cpp
)
target_link_libraries(common_tests PRIVATE nuv_common GTest::gtest_main)
gtest_discover_tests(common_tests TEST_PREFIX "common." DISCOVERY_TIMEOUT 30)
