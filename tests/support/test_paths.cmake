# tests/support/test_paths.cmake: the paths the test programs are built
# with, each written once: the programs they run, the firmware images the
# build embeds and the versions those carry, and folders of the build for
# their files. Included from tests/CMakeLists.txt.

# The programs, by the name the tests' code knows each by (the LAN tests
# know the simulator by both names).
set(nuv_test_program_DEVICE_SIM nuv-device-sim)
set(nuv_test_program_NUV_DEVICE_SIM nuv-device-sim)
set(nuv_test_program_NUV_UPGRADE nuv-upgrade)
set(nuv_test_program_NUV_UPGRADE_ADAPTER nuv-upgrade-adapter)
set(nuv_test_program_NUV_UPGRADE_TRANSITION nuv-upgrade-transition)
set(nuv_test_program_NUV_FLEET nuv-fleet)
set(nuv_test_program_NUV_LOSSY_LINK nuv-lossy-link)

# The images and versions (cmake/firmware.cmake).
set(nuv_test_value_NUV_RELEASE_IMAGE "${NUV_RELEASE_IMAGE_FILE}")
set(nuv_test_value_NUV_ADAPTER_IMAGE "${NUV_ADAPTER_IMAGE_FILE}")
set(nuv_test_value_NUV_ADAPTER_VERSION "${NUV_ADAPTER_IMAGE_VERSION}")
set(nuv_test_value_NUV_TRANSITION_IMAGE "${NUV_TRANSITION_IMAGE_FILE}")
set(nuv_test_value_NUV_TRANSITION_VERSION "${NUV_TRANSITION_IMAGE_VERSION}")
set(nuv_test_value_NUV_TRANSITION_TARGET_IMAGE "${NUV_TRANSITION_TARGET_IMAGE_FILE}")
set(nuv_test_value_NUV_TRANSITION_TARGET_VERSION "${NUV_TRANSITION_TARGET_IMAGE_VERSION}")
# The reader of what nuv-fleet writes, as a person's tools read it.
set(nuv_test_value_CHECK_TEXTS "${CMAKE_SOURCE_DIR}/tests/fleet/check_texts.py")

# nuv_test_paths(<target> <NAME>... [WORK <NAME> <folder>]): defines each
# NAME for the target's code as its text above, in quotes, and builds the
# programs named before the target. WORK defines its NAME as <folder> of
# the build's tests folder, made now, where the tests keep their files.
function(nuv_test_paths target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "WORK")
    set(definitions "")
    set(programs "")
    foreach(name IN LISTS arg_UNPARSED_ARGUMENTS)
        if(DEFINED nuv_test_program_${name})
            set(program ${nuv_test_program_${name}})
            list(APPEND definitions "${name}=\"$<TARGET_FILE:${program}>\"")
            list(APPEND programs ${program})
        elseif(DEFINED nuv_test_value_${name})
            list(APPEND definitions "${name}=\"${nuv_test_value_${name}}\"")
        else()
            message(FATAL_ERROR "nuv_test_paths(${target}): no path is named ${name}")
        endif()
    endforeach()
    if(DEFINED arg_WORK)
        list(LENGTH arg_WORK count)
        if(NOT count EQUAL 2)
            message(FATAL_ERROR "nuv_test_paths(${target}): WORK takes a name and a folder")
        endif()
        list(GET arg_WORK 0 work_name)
        list(GET arg_WORK 1 work_folder)
        set(folder "${CMAKE_CURRENT_BINARY_DIR}/${work_folder}")
        file(MAKE_DIRECTORY "${folder}")
        list(APPEND definitions "${work_name}=\"${folder}\"")
    endif()
    target_compile_definitions(${target} PRIVATE ${definitions})
    if(programs)
        list(REMOVE_DUPLICATES programs)
        add_dependencies(${target} ${programs})
    endif()
endfunction()
