# Fails when a binary's run path has an entry that the loader would read
# relative to the current folder: an empty one ("$ORIGIN::::" ends in four)
# or one that starts with neither "/" nor "$ORIGIN". Such an entry makes a
# library lying in the folder where ovahost is run (beside the captures) load
# in place of the system's.
# Usage: cmake -DREADELF=... -DFILES="a;b" -P CheckRunPath.cmake
set(found "")
foreach(binary ${FILES})
    execute_process(COMMAND "${READELF}" -d "${binary}"
        RESULT_VARIABLE read OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
    if(NOT read EQUAL 0)
        message(FATAL_ERROR "${READELF} -d ${binary} failed: ${errors}")
    endif()
    # 0x000000000000001d (RUNPATH)            Library runpath: [$ORIGIN:$ORIGIN/../lib]
    string(REGEX MATCHALL "Library (rpath|runpath): \\[[^]\n]*\\]" paths "${dynamic}")
    foreach(path ${paths})
        string(REGEX REPLACE "^Library [a-z]+: \\[(.*)\\]$" "\\1" entries "${path}")
        # A ":" at either end or doubled is an empty entry.
        if(entries MATCHES "^:|::|:$" OR entries STREQUAL "")
            string(APPEND found "\n  ${binary}: empty entry in [${entries}]")
            continue()
        endif()
        string(REPLACE ":" ";" entries "${entries}")
        foreach(entry ${entries})
            if(NOT entry MATCHES "^(/|\\$ORIGIN)")
                string(APPEND found "\n  ${binary}: relative entry '${entry}'")
            endif()
        endforeach()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "run paths that search the current folder:${found}")
endif()
