# tests/e2e/e2e.cmake: whole upgrades of the simulated device by the native
# programs under the script front end. Paths are relative to tests/.
add_executable(upgrade_e2e_tests
    e2e/test_upgrade.cpp
    support/sim_process.cpp support/json_reader.cpp
)
target_include_directories(upgrade_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(upgrade_e2e_tests PRIVATE script_driver GTest::gtest_main)
nuv_test_paths(upgrade_e2e_tests
    DEVICE_SIM NUV_UPGRADE NUV_UPGRADE_ADAPTER NUV_UPGRADE_TRANSITION
    NUV_RELEASE_IMAGE NUV_ADAPTER_IMAGE NUV_ADAPTER_VERSION
    NUV_TRANSITION_IMAGE NUV_TRANSITION_VERSION
    NUV_TRANSITION_TARGET_IMAGE NUV_TRANSITION_TARGET_VERSION
    WORK E2E_WORK e2e_work)
gtest_discover_tests(upgrade_e2e_tests
    TEST_PREFIX "e2e."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 300)

# Whole runs against a device whose web server answers in hostile ways.
add_executable(hostile_e2e_tests
    e2e/test_hostile.cpp
    support/sim_process.cpp support/json_reader.cpp
)
target_include_directories(hostile_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(hostile_e2e_tests PRIVATE script_driver GTest::gtest_main)
nuv_test_paths(hostile_e2e_tests
    DEVICE_SIM NUV_UPGRADE NUV_UPGRADE_ADAPTER NUV_RELEASE_IMAGE NUV_ADAPTER_IMAGE
    WORK E2E_WORK e2e_work)
gtest_discover_tests(hostile_e2e_tests
    TEST_PREFIX "e2e.hostile."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)

# Whole runs against Debian's Apache 2.4 with mod_auth_digest, a standard
# server of digest authentication, which each test starts on a loopback
# address of its own.
add_executable(apache_e2e_tests
    e2e/test_apache.cpp
    e2e/apache_peer.cpp
)
target_include_directories(apache_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(apache_e2e_tests PRIVATE script_driver GTest::gtest_main)
nuv_test_paths(apache_e2e_tests NUV_UPGRADE)
gtest_discover_tests(apache_e2e_tests
    TEST_PREFIX "e2e.apache."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)

# Whole runs with a stranger on the LAN that knows the program's port.
add_executable(strangers_e2e_tests
    e2e/test_strangers.cpp
    support/sim_process.cpp support/json_reader.cpp
)
target_include_directories(strangers_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(strangers_e2e_tests PRIVATE script_driver http_peer udp_peer GTest::gtest_main)
nuv_test_paths(strangers_e2e_tests
    DEVICE_SIM NUV_UPGRADE NUV_UPGRADE_ADAPTER
    NUV_RELEASE_IMAGE NUV_ADAPTER_IMAGE NUV_ADAPTER_VERSION
    WORK E2E_WORK e2e_work)
gtest_discover_tests(strangers_e2e_tests
    TEST_PREFIX "e2e.strangers."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)
