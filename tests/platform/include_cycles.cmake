# tests/platform/include_cycles.cmake: no unit of platform/ (a source with
# its header) includes one that includes it back. Paths are relative to tests/.
add_executable(include_cycles platform/include_cycles.cpp)

add_test(NAME platform.include_cycles
         COMMAND include_cycles ${CMAKE_SOURCE_DIR} platform)

# The guard itself: a small tree with the two shapes of circle the layer
# had, through two sources and through a header of no source of its own.
add_test(NAME platform.include_cycles_found
         COMMAND include_cycles ${CMAKE_CURRENT_SOURCE_DIR}/platform/fixtures/include_cycle
                 platform)
string(CONCAT nuv_both_cycles
    "include cycle: platform/front_ends/layout -> platform/front_ends/placement"
    " -> platform/front_ends/layout\n.*"
    "include cycle: platform/windows/table -> platform/windows/views"
    " -> platform/windows/table\n.*"
    "2 include cycle")
set_tests_properties(platform.include_cycles_found PROPERTIES
    PASS_REGULAR_EXPRESSION "${nuv_both_cycles}")
