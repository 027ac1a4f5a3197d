# tests/app/app.cmake: start-up, model table, address parser and screen
# template tests. Included from tests/CMakeLists.txt, so paths are relative
# to tests/.
add_executable(app_tests
    app/test_image_family.cpp
    app/test_device_address.cpp
    app/test_address_screen.cpp
    app/test_startup.cpp
    app/test_templates.cpp
    tools/table_matches.cpp
)
target_link_libraries(app_tests PRIVATE nuv_system nuv_platform nuv_rc_reader GTest::gtest_main)
target_include_directories(app_tests PRIVATE ${CMAKE_SOURCE_DIR}/resources)
# The tests compare what start-up mapped with the file the build embedded.
target_compile_definitions(app_tests PRIVATE
    NUV_RESOURCE_DIR="${CMAKE_SOURCE_DIR}/resources"
    NUV_APP_TEST_IMAGE="${CMAKE_CURRENT_SOURCE_DIR}/app/fixtures/target.bin")
# Only the target image: the release configuration, where resource 319
# must never be looked for.
nuv_embed_resources(app_tests SCRIPT ../resources/upgrader.rc
                    INCLUDES ../resources/upgrader_ids.h
                    BLOB NUV_FIRMWARE 112 app/fixtures/target.bin)
gtest_discover_tests(app_tests
    TEST_PREFIX "app."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 60)

# TFTP file names drawn by many programs started at once.
add_executable(file_name_probe app/file_name_probe.cpp)
target_link_libraries(file_name_probe PRIVATE nuv_system nuv_platform)
nuv_embed_resources(file_name_probe SCRIPT ../resources/upgrader.rc
                    INCLUDES ../resources/upgrader_ids.h)
add_executable(file_name_tests app/test_file_names.cpp)
target_link_libraries(file_name_tests PRIVATE GTest::gtest_main)
target_include_directories(file_name_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(file_name_tests PRIVATE FILE_NAME_PROBE="$<TARGET_FILE:file_name_probe>")
add_dependencies(file_name_tests file_name_probe)
gtest_discover_tests(file_name_tests
    TEST_PREFIX "app."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 60)
