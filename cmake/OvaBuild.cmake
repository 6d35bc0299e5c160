# Warnings and sanitizers for every target of the project.
if(MSVC)
    add_compile_options(/W4)
else()
    add_compile_options(-Wall -Wextra -Wpedantic)
    if(OVA_WERROR)
        add_compile_options(-Werror)
        # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own
        # string concatenation that cannot happen (its bug 105329); kept as a
        # warning so that a Release build with -Werror still builds.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
            add_compile_options(-Wno-error=restrict)
        endif()
    endif()
endif()

if(OVA_SANITIZE STREQUAL "address-undefined")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(OVA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT OVA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "OVA_SANITIZE: unknown value '${OVA_SANITIZE}'")
endif()

# A shared library of the host platform or of the module, named exactly
# `name` on Windows (name.dll, no "lib" prefix).
function(ova_name_shared_library target)
    if(WIN32)
        set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    endif()
endfunction()
