# cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -DINPUTS=<a|b|...> -P EmbedTexts.cmake
#
# Writes a C++ source with one function, `std::string_view FUNCTION(std::string_view file_name)`,
# that answers the bytes of each input file by its name ("common.js"), or an empty view.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(delimiter "KORVEL_EMBED")
set(body "")
foreach(input IN LISTS inputs)
    get_filename_component(name "${input}" NAME)
    file(READ "${input}" text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${input} holds the raw-string delimiter ${delimiter}")
    endif()
    string(APPEND body "    if (file_name == \"${name}\")\n        return R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the files it embeds; do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\nstd::string_view ${FUNCTION}(std::string_view file_name)\n{\n${body}    return {};\n}\n\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
