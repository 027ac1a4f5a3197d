# tests/tools/check_rc_build_error.cmake: a native build whose resource
# script has a fault must stop at the resource compiler and say the file,
# the line and why, in a fault of the script itself, in one of a header it
# includes, and in an #include of a file the build does not name.
# -DSOURCE_DIR=<project> -DGENERATOR=<generator> -DRC_COMPILE=<rc_compile>
# -DFIXTURES=<tests/tools/fixtures> -DWORK_DIR=<scratch>
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/bad_ids.h" "// bad_ids.h\n#define IDD_ONE 1\n#if\n")
file(WRITE "${WORK_DIR}/good_ids.h" "#define IDD_ONE 1\n")
file(WRITE "${WORK_DIR}/style.rc"
    "#include \"good_ids.h\"\nIDD_ONE DIALOG 0, 0, 10, 10\nSTYLE WS_POPUPP\nBEGIN\nEND\n")
file(WRITE "${WORK_DIR}/header.rc" "#include \"bad_ids.h\"\nIDD_ONE DIALOG 0, 0, 10, 10\nBEGIN\nEND\n")
file(WRITE "${WORK_DIR}/missing.rc" "// missing.rc\n#include \"unnamed.h\"\n")
file(WRITE "${WORK_DIR}/main.cpp" "int main() { return 0; }\n")
file(WRITE "${WORK_DIR}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(rc_build_error LANGUAGES CXX)
set(NUV_RC_COMPILE \"${RC_COMPILE}\")
include(\"${SOURCE_DIR}/cmake/resources.cmake\")
foreach(name style header missing)
    add_executable(\${name} main.cpp)
    nuv_embed_resources(\${name} SCRIPT \${name}.rc INCLUDES good_ids.h bad_ids.h)
endforeach()
")

execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the configure of the small project failed:\n${out}\n${err}")
endif()

set(failures "")
foreach(case "style|style.rc:3: unknown name WS_POPUPP"
             "header|bad_ids.h:3: #if with no expression"
             "missing|missing.rc:2: #include file \"unnamed.h\" not found")
    string(FIND "${case}" "|" bar)
    string(SUBSTRING "${case}" 0 ${bar} target)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${case}" ${from} -1 expected)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" --target ${target}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(status EQUAL 0)
        string(APPEND failures "\n  ${target}: the build succeeded")
    endif()
    string(FIND "${out}${err}" "${expected}" at)
    if(at LESS 0)
        string(APPEND failures "\n  ${target}: the build's output lacks '${expected}':\n${out}${err}")
    endif()
    if(EXISTS "${WORK_DIR}/build/${target}_resources/dialogs.cpp")
        string(APPEND failures "\n  ${target}: a table was written all the same")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT failures STREQUAL "")
    message(FATAL_ERROR "builds of faulty resource scripts:${failures}")
endif()
