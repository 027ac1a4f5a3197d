# tests/simulator/simulator.cmake: the simulated device, run as a child
# process and spoken to over loopback sockets: its web side (device_sim)
# and its TFTP side, against a loopback TFTP server of the test's own
# (device_sim_tftp). Included from tests/CMakeLists.txt, so paths are
# relative to tests/.
foreach(name device_sim device_sim_tftp)
    add_executable(${name}_tests
        simulator/test_${name}.cpp
        support/sim_process.cpp support/json_reader.cpp
        ${CMAKE_SOURCE_DIR}/http/md5.cpp
    )
    target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name}_tests PRIVATE GTest::gtest_main)
    nuv_test_paths(${name}_tests DEVICE_SIM WORK DEVICE_SIM_WORK ${name}_work)
    gtest_discover_tests(${name}_tests
        TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 30
        PROPERTIES TIMEOUT 60)
endforeach()
