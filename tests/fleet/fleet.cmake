# tests/fleet/fleet.cmake: nuv-fleet, its parts alone and whole runs of it
# against many simulated devices. Included from tests/CMakeLists.txt, so
# paths are relative to tests/.

# A sanitizer build runs the programs several times slower: the fleet's
# own time limits (and the part tests' bounds on time) grow by this factor,
# the assertions stay.
if(NUV_SANITIZE STREQUAL "thread")
    set(nuv_fleet_slow 5)
elseif(NUV_SANITIZE STREQUAL "address")
    set(nuv_fleet_slow 3)
else()
    set(nuv_fleet_slow 1)
endif()
# The core's parts (the first nine files, which the Windows build runs
# under Wine too, tests/wine/CMakeLists.txt) and the Linux side's.
add_executable(fleet_part_tests
    fleet/test_fleet_driver.cpp
    fleet/test_wizard_texts.cpp
    fleet/test_program_search.cpp
    fleet/test_fleet_readers.cpp
    fleet/test_version_order.cpp
    fleet/test_fleet_options.cpp
    fleet/test_device_record.cpp
    fleet/test_device_list.cpp
    fleet/test_text_fit.cpp
    fleet/test_fleet_linux_files.cpp
    fleet/test_neighbour_table.cpp
    fleet/test_fleet_tcp_sweep.cpp
    support/json_reader.cpp
)
target_include_directories(fleet_part_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fleet_part_tests PRIVATE nuv_fleet_core GTest::gtest_main)
target_compile_definitions(fleet_part_tests PRIVATE FLEET_SLOW_FACTOR=${nuv_fleet_slow})
nuv_test_paths(fleet_part_tests DEVICE_SIM CHECK_TEXTS)
gtest_discover_tests(fleet_part_tests
    TEST_PREFIX "fleet."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 60)

# Whole runs: nuv-fleet drives the native programs against simulated
# devices on loopback addresses of its own (127.0.161.0 to 127.0.165.255,
# 127.0.171.0 to 127.0.189.255, 127.0.231.0 to 127.0.238.255 and
# 127.0.244.0 to 127.0.245.255), and discover, resume, the password prompt,
# devices with hostile texts, runs as user nobody and on a terminal of 80
# columns on LANs of network namespaces
# of their own (10.226.61.0/27 to 10.226.66.0/27, 10.226.71.0/27,
# 10.226.72.0/27, 10.226.75.0/27 and 10.226.81.0/27 to 10.226.83.0/27, as
# root), and discover's sweep on wider ones (10.227.1.0/24, 10.227.4.0/22,
# 10.227.8.0/30 with 10.227.9.0/27 behind a router, 10.227.12.0/27,
# 10.227.16.0/22 as nobody with cap_net_raw, and the /16 10.228.0.0/16),
# and the neighbour pass alone on 10.229.0.0/19.
add_executable(fleet_e2e_tests
    fleet/test_fleet_e2e.cpp
    fleet/test_fleet_stops.cpp
    fleet/test_fleet_judgments.cpp
    fleet/test_fleet_refusals.cpp
    fleet/test_fleet_written_files.cpp
    fleet/test_fleet_lists.cpp
    fleet/test_fleet_discover.cpp
    fleet/test_fleet_texts.cpp
    fleet/test_fleet_campaign.cpp
    fleet/test_fleet_sweep.cpp
    fleet/test_fleet_neighbour_pass.cpp
    lan/lan_host.cpp
    support/sim_process.cpp support/json_reader.cpp
)
target_include_directories(fleet_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fleet_e2e_tests PRIVATE script_driver nuv_fleet_core GTest::gtest_main)
nuv_test_paths(fleet_e2e_tests
    DEVICE_SIM NUV_FLEET NUV_UPGRADE NUV_UPGRADE_ADAPTER NUV_UPGRADE_TRANSITION
    NUV_TRANSITION_TARGET_IMAGE NUV_TRANSITION_TARGET_VERSION
    NUV_RELEASE_IMAGE NUV_ADAPTER_IMAGE NUV_ADAPTER_VERSION CHECK_TEXTS
    WORK FLEET_WORK fleet_work)
target_compile_definitions(fleet_e2e_tests PRIVATE FLEET_SLOW_FACTOR=${nuv_fleet_slow})
gtest_discover_tests(fleet_e2e_tests
    TEST_PREFIX "e2e.fleet."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 300 LABELS fleet)
