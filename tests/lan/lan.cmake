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
    support/sim_process.cpp
)
target_include_directories(lan_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(lan_tests PRIVATE script_driver nuv_common GTest::gtest_main)
set(nuv_lan_work "${CMAKE_CURRENT_BINARY_DIR}/lan_work")
file(MAKE_DIRECTORY "${nuv_lan_work}")
target_compile_definitions(lan_tests PRIVATE
    DEVICE_SIM="$<TARGET_FILE:nuv-device-sim>"
    NUV_DEVICE_SIM="$<TARGET_FILE:nuv-device-sim>"
    NUV_LOSSY_LINK="$<TARGET_FILE:nuv-lossy-link>"
    NUV_UPGRADE="$<TARGET_FILE:nuv-upgrade>"
    NUV_FLEET="$<TARGET_FILE:nuv-fleet>"
    NUV_RELEASE_IMAGE="${NUV_RELEASE_IMAGE_FILE}"
    LAN_WORK="${nuv_lan_work}")
add_dependencies(lan_tests nuv-device-sim nuv-upgrade nuv-lossy-link nuv-fleet)
gtest_discover_tests(lan_tests
    TEST_PREFIX "lan."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 180 LABELS lan)
