# Reads a DLL's export and import tables with objdump -p and fails when
#  - EXPORTS is given and the DLL's exported names are not exactly that list;
#  - the DLL imports any DLL outside ALLOWED_IMPORTS (case ignored), such as a
#    MinGW runtime DLL that would have to ship beside it.
# Usage: cmake -DOBJDUMP=... -DDLL=... [-DEXPORTS=a,b] -DALLOWED_IMPORTS=x.dll,y.dll
#        -P CheckDllTables.cmake
# (Lists are comma-separated: add_test would split a semicolon list.)
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP DLL ALLOWED_IMPORTS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} not given")
    endif()
    string(REPLACE "," ";" ${var} "${${var}}")
endforeach()
if(DEFINED EXPORTS)
    string(REPLACE "," ";" EXPORTS "${EXPORTS}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -p ${DLL} failed: ${err}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

# [Ordinal/Name Pointer] Table
# 	[   0] OvaProtocolModuleGetDecoder
set(exported)
set(imported)
set(in_names FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(in_names TRUE)
    elseif(in_names AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_names)
        set(in_names FALSE)
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" name)
        list(APPEND imported "${name}")
    endif()
endforeach()

get_filename_component(dll_name ${DLL} NAME)
set(failed FALSE)
if(DEFINED EXPORTS)
    list(SORT exported)
    set(expected ${EXPORTS})
    list(SORT expected)
    if(NOT exported STREQUAL expected)
        message(SEND_ERROR "${dll_name} exports [${exported}], expected exactly [${expected}]")
        set(failed TRUE)
    endif()
endif()

string(TOLOWER "${ALLOWED_IMPORTS}" allowed)
foreach(name IN LISTS imported)
    if(NOT name IN_LIST allowed)
        message(SEND_ERROR "${dll_name} imports ${name}, which is neither a system DLL nor ours")
        set(failed TRUE)
    endif()
endforeach()

if(NOT failed)
    message(STATUS "${dll_name}: exports [${exported}], imports [${imported}]")
endif()
