# fleet/screen_parts.cmake: the portable parts of nuv-fleet's Windows side,
# built in both builds so that their tests run natively too: which screen
# a dialog is by its controls, the driver's commands read back, and the
# program's lines written as its script front end writes them.
add_library(nuv_fleet_screens STATIC
    ${CMAKE_CURRENT_LIST_DIR}/screen_signature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen_events.cpp
)
target_include_directories(nuv_fleet_screens PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/resources)
if(WIN32)
    # The Windows build has no nuv_common: the few helpers these need.
    target_sources(nuv_fleet_screens PRIVATE
        ${CMAKE_SOURCE_DIR}/common/model_table.cpp
        ${CMAKE_SOURCE_DIR}/common/protocol_text.cpp
        ${CMAKE_SOURCE_DIR}/common/program_lines.cpp)
else()
    target_link_libraries(nuv_fleet_screens PUBLIC nuv_common)
endif()
