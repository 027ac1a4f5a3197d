# tests/fleet/screens.cmake: the portable parts of nuv-fleet's Windows side
# (fleet/screen_parts.cmake), and every dialog template of the program told
# as itself. Included from tests/CMakeLists.txt, so paths are relative to
# tests/.
add_executable(fleet_screen_tests
    fleet/test_fleet_screens.cpp
    fleet/test_fleet_screen_templates.cpp
)
target_include_directories(fleet_screen_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fleet_screen_tests PRIVATE nuv_fleet_screens nuv_fleet_core GTest::gtest_main)
# The program's own templates, as the native build compiles them.
nuv_embed_resources(fleet_screen_tests SCRIPT ../resources/upgrader.rc
                    INCLUDES ../resources/upgrader_ids.h)
gtest_discover_tests(fleet_screen_tests
    TEST_PREFIX "fleet."
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 60)
