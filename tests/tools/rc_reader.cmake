# tests/tools/rc_reader.cmake: the resource compiler (tools/rc): its reader
# on the fixture scripts and malformed ones, the table it writes, and a
# build that stops on a faulty script. Paths are relative to tests/.
add_executable(rc_reader_tests tools/test_rc_reader.cpp)
target_link_libraries(rc_reader_tests PRIVATE nuv_rc_reader GTest::gtest_main)
target_compile_definitions(rc_reader_tests PRIVATE
    RC_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tools/fixtures")
# Named rc_reader.* so that `ctest -R rc_reader` picks them out.
gtest_discover_tests(rc_reader_tests
    TEST_PREFIX "rc_reader."
    PROPERTIES TIMEOUT 120)

# The table rc_compile writes for a script of awkward texts and numbers,
# compiled by the build as a program's would be, against the reader's own
# reading of the same script.
add_executable(rc_table_tests tools/test_rc_table.cpp tools/table_matches.cpp)
target_include_directories(rc_table_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(rc_table_tests PRIVATE nuv_rc_reader GTest::gtest_main)
target_compile_definitions(rc_table_tests PRIVATE
    RC_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tools/fixtures")
nuv_embed_resources(rc_table_tests SCRIPT tools/fixtures/rc_texts.rc
                    INCLUDES tools/fixtures/rc_texts.h)
gtest_discover_tests(rc_table_tests TEST_PREFIX "rc_reader.table." DISCOVERY_TIMEOUT 30)

# A build of a script with a fault stops, naming the file, the line and why.
add_test(NAME rc_reader.build_stops_on_a_faulty_script
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DGENERATOR=${CMAKE_GENERATOR}
        -DRC_COMPILE=$<TARGET_FILE:rc_compile>
        -DFIXTURES=${CMAKE_CURRENT_SOURCE_DIR}/tools/fixtures
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/rc_build_work
        -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_rc_build_error.cmake)
set_tests_properties(rc_reader.build_stops_on_a_faulty_script PROPERTIES TIMEOUT 120)
