# Configures SOURCE_DIR into WORK_DIR with OVA_BUILD_TESTS=OFF and fails when
# the generated build links GoogleTest into anything or registers a test.
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P CheckTestsOff.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVA_BUILD_TESTS=OFF
    RESULT_VARIABLE configured
    OUTPUT_QUIET
    ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring with OVA_BUILD_TESTS=OFF failed:\n${errors}")
endif()

file(GLOB_RECURSE build_files "${WORK_DIR}/build.ninja" "${WORK_DIR}/Makefile")
set(found "")
foreach(build_file ${build_files})
    file(STRINGS "${build_file}" hits REGEX "gtest")
    if(hits)
        list(GET hits 0 first)
        string(APPEND found "\n  ${build_file}: ${first}")
    endif()
endforeach()
if(EXISTS "${WORK_DIR}/CTestTestfile.cmake")
    string(APPEND found "\n  ${WORK_DIR}/CTestTestfile.cmake exists")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
if(found)
    message(FATAL_ERROR "OVA_BUILD_TESTS=OFF still builds tests:${found}")
endif()
