# korvel_pack_assets(<target> FOLDER <dir> NAME <identifier> [RAW <suffix>...]
#                    [DEPENDS <file or target>...])
#
# Packs every file under FOLDER into the static library <target>: each file is
# Brotli-compressed by tools/asset_packer and linked in, except files whose
# names end in a RAW suffix (".wasm"): large binaries are packed as they are and
# served with their length, never decompressed per request. The table is the
# function `std::span<korvel::shell::PackedAsset const> korvel::assets::<NAME>()`
# (declare it where it is used; shell/host/asset_table.h serves it). Paths in
# the table are absolute: "/index.html".
#
# The packer lists FOLDER when it runs, so a folder filled by another build
# step (the page's npm build writing frontend/dist) needs that step's output
# file or target in DEPENDS; files present at configure time are tracked
# without it. Used by korvel (the page, its icon) and zubgame (its page).
function(korvel_pack_assets target)
    cmake_parse_arguments(PARSE_ARGV 1 PACK "" "FOLDER;NAME" "DEPENDS;RAW")
    if(NOT PACK_FOLDER OR NOT PACK_NAME)
        message(FATAL_ERROR "korvel_pack_assets(${target}) needs FOLDER and NAME")
    endif()
    get_filename_component(folder "${PACK_FOLDER}" ABSOLUTE)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${folder}/*")
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${PACK_NAME}_assets.cpp)
    set(raw_options)
    foreach(suffix IN LISTS PACK_RAW)
        list(APPEND raw_options --raw ${suffix})
    endforeach()
    add_custom_command(
        OUTPUT ${output}
        COMMAND korvel_asset_packer "${folder}" "${output}" ${PACK_NAME} ${raw_options}
        DEPENDS korvel_asset_packer ${inputs} ${PACK_DEPENDS}
        COMMENT "Packing ${folder} into ${target}"
        VERBATIM)
    add_library(${target} STATIC ${output})
    target_link_libraries(${target} PRIVATE korvel_base)
endfunction()
