# The fuzz targets' bodies as libraries, shared by the libFuzzer executables
# (fuzz/) and the regression replay tests (tests/fuzz-regressions/), so that
# both run exactly the same code.
#
#   ova_fuzz_linked_module  the module's two exports linked over its core
#   ova_fuzz_module_bodies  FuzzDecoder, FuzzConfigDocument
#   ova_fuzz_host_bodies    FuzzPacketPath, FuzzControlStream, FuzzCaptureReader (with ovahost)
include_guard(GLOBAL)

set(OVA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(ova_add_fuzz_bodies)
    if(TARGET ova_fuzz_module_bodies OR NOT TARGET ovp_ftp_core)
        return()
    endif()
    set(module_dir ${PROJECT_SOURCE_DIR}/Src/FileFormats/Ovp_RFC_959_FTP)
    add_library(ova_fuzz_linked_module STATIC ${module_dir}/ModuleEntryPoints.cpp)
    target_compile_definitions(ova_fuzz_linked_module PRIVATE OVA_PROTOCOL_MODULE_BUILD)
    target_link_libraries(ova_fuzz_linked_module PUBLIC ovp_ftp_core)

    add_library(ova_fuzz_module_bodies STATIC
        ${OVA_FUZZ_DIR}/targets/DecoderFuzz.cpp
        ${OVA_FUZZ_DIR}/targets/ConfigDocumentFuzz.cpp)
    target_include_directories(ova_fuzz_module_bodies PUBLIC ${OVA_FUZZ_DIR}/targets)
    # The host fakes shared with the tests (FakeMessageBuffer.h).
    target_include_directories(ova_fuzz_module_bodies PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(ova_fuzz_module_bodies PUBLIC ova_fuzz_linked_module)

    if(TARGET ovahost_core AND TARGET ovahost_stream AND TARGET ovahost_transfers)
        add_library(ova_fuzz_host_bodies STATIC
            ${OVA_FUZZ_DIR}/targets/PacketPathFuzz.cpp
            ${OVA_FUZZ_DIR}/targets/ControlStreamFuzz.cpp
            ${OVA_FUZZ_DIR}/targets/CaptureReaderFuzz.cpp)
        target_include_directories(ova_fuzz_host_bodies PUBLIC ${OVA_FUZZ_DIR}/targets)
        target_link_libraries(ova_fuzz_host_bodies PUBLIC
            ova_fuzz_linked_module ovahost_core ovahost_stream ovahost_transfers OvdIP_Common)
    endif()
endfunction()
