# tests/lan/lan.cmake: whole upgrades of the native program on LANs that
# the tests make themselves (network namespaces joined by veth pairs or by
# an emulated lossy link), with real TFTP clients as the device's fetcher.
# They need root. Paths are relative to tests/.

# The slow and lossy link between two namespaces.
add_executable(nuv-lossy-link lan/lossy_link.cpp)
target_include_directories(nuv-lossy-link PRIVATE ${CMAKE_SOURCE_DIR})

add_executable(lan_tests
    lan/test_lan.cpp
    lan/lan_host.cpp
    lan/wire_watch.cpp
    support/sim_process.cpp support/json_reader.cpp
)
target_include_directories(lan_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(lan_tests PRIVATE script_driver nuv_common GTest::gtest_main)
nuv_test_paths(lan_tests
    DEVICE_SIM NUV_DEVICE_SIM NUV_LOSSY_LINK NUV_UPGRADE NUV_FLEET NUV_RELEASE_IMAGE
    WORK LAN_WORK lan_work)
gtest_discover_tests(lan_tests
    TEST_PREFIX "lan."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 180 LABELS lan)
