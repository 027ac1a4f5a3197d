# tests/layout/layout.cmake: the tree's layout, as the build cannot check
# it alone: no file of a lower layer includes one of a higher (nor passes
# the platform's one door), nuv-fleet's portable core includes neither
# side nor a system's own header, and no unit (a source with its header)
# includes one that includes it back, in any folder. Paths are relative to
# tests/.
add_library(include_graph STATIC layout/include_graph.cpp)
target_include_directories(include_graph PUBLIC ${CMAKE_SOURCE_DIR})
add_executable(include_cycles layout/include_cycles.cpp)
target_link_libraries(include_cycles PRIVATE include_graph)
add_executable(include_layers layout/include_layers.cpp)
target_link_libraries(include_layers PRIVATE include_graph)

add_test(NAME layout.include_layers COMMAND include_layers ${CMAKE_SOURCE_DIR})
# A test per top folder that holds sources, found here rather than listed
# (tests/ aside, as include_layers leaves it, and any build's output).
file(GLOB nuv_top_folders LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/*)
foreach(folder ${nuv_top_folders})
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} OR folder MATCHES "^(\\.|tests$|build$)")
        continue()
    endif()
    file(GLOB_RECURSE nuv_folder_sources ${CMAKE_SOURCE_DIR}/${folder}/*.h
         ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    if(nuv_folder_sources)
        add_test(NAME layout.include_cycles.${folder}
                 COMMAND include_cycles ${CMAKE_SOURCE_DIR} ${folder})
    endif()
endforeach()

# The guards themselves. A small tree with an include of every kind that
# breaks the layers (a layer reaching up, one passing the platform's door,
# a program including the upgrader, the platform's kernel reaching up to
# its front ends, nuv-fleet's core reaching into a side, one side into the
# other, the core including a system's header or testing its macro),
# beside includes the table allows (a side's subfolder including the core
# and its side, the C++ library and getopt.h in the core).
add_test(NAME layout.include_layers_found
         COMMAND include_layers ${CMAKE_CURRENT_SOURCE_DIR}/layout/fixtures/include_layers)
string(CONCAT nuv_layer_breaks
    "include not allowed: app/sequence.h:3 includes platform/ui/dialogs.h\n"
    "    app may include only common, resources, platform/win32.h, core, http, tftp\n"
    "include reaches up: core/context.h:3 includes app/sequence.h\n.*"
    "include not allowed: fleet/linux/console.cpp:2 includes fleet/windows/window/screen.h\n"
    "    fleet/linux may include only common, resources, fleet\n"
    "include not allowed: fleet/pc_route.cpp:2 includes core/socket_address.h\n.*"
    "include not allowed: fleet/pc_route.cpp:3 includes tests/support.h\n.*"
    "include reaches up: fleet/report.cpp:2 includes fleet/linux/stop_pipe.h\n.*"
    "include reaches up: http/exchange.cpp:3 includes tftp/session.h\n.*"
    "include reaches up: platform/kernel/timer.cpp:3 includes platform/front_ends/tty_paint.h\n.*"
    "include reaches up: platform/main.cpp:2 includes programs/command_line.h\n.*"
    "system header in a portable core: fleet/report.cpp:5 includes <unistd.h>\n.*"
    "system test in a portable core: fleet/report.cpp:7 tests _WIN32\n.*"
    "system test in a portable core: fleet/report.cpp:9 tests __linux__\n.*"
    "20 files in 13 folders, 9 include\\(s\\) against the layers, "
    "3 line\\(s\\) of one system in a portable core")
set_tests_properties(layout.include_layers_found PROPERTIES
    PASS_REGULAR_EXPRESSION "${nuv_layer_breaks}")
# A top folder with sources that the table does not place, or a folder of
# one the table divides (platform/), is not passed over in silence.
add_test(NAME layout.include_layers_unplaced
         COMMAND include_layers ${CMAKE_CURRENT_SOURCE_DIR}/layout/fixtures/include_layers_unplaced)
set_tests_properties(layout.include_layers_unplaced PROPERTIES
    PASS_REGULAR_EXPRESSION "extra/ holds sources but has no place in the layers.*\n.*platform/scripting/ holds sources but has no place in the layers")

# A small tree with the two shapes of circle the platform layer had,
# through two sources and through a header of no source of its own.
add_test(NAME layout.include_cycles_found
         COMMAND include_cycles ${CMAKE_CURRENT_SOURCE_DIR}/layout/fixtures/include_cycle
                 platform)
string(CONCAT nuv_both_cycles
    "include cycle: platform/front_ends/layout -> platform/front_ends/placement"
    " -> platform/front_ends/layout\n.*"
    "include cycle: platform/ui/table -> platform/ui/views"
    " -> platform/ui/table\n.*"
    "2 include cycle")
set_tests_properties(layout.include_cycles_found PROPERTIES
    PASS_REGULAR_EXPRESSION "${nuv_both_cycles}")
