# Compiles one file into the program as a namespace with a byte array and its
# size, the way the framework's binary data does, for files that live outside
# the resource catalogue:
#
#     namespace <NAMESPACE> { extern const char* <SYMBOL>; const int <SYMBOL>Size = N; }
#
# The bytes are followed by one zero byte that is not counted in the size.
#
# kelpwire_embed_file(<target> <namespace> <symbol> <file>) adds the generated
# source to <target> and the folder of the generated header <namespace>.h to its
# include path. In script mode (cmake -P) this file writes the source and header.

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${EMBED_INPUT}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Break the initialiser into lines of 32 bytes.
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    file(WRITE "${EMBED_OUTPUT_DIR}/${EMBED_NAMESPACE}.h"
        "#pragma once\n\n"
        "// Generated from ${EMBED_INPUT_NAME}; do not edit.\n"
        "namespace ${EMBED_NAMESPACE}\n{\n"
        "extern const char* ${EMBED_SYMBOL};\n"
        "const int ${EMBED_SYMBOL}Size = ${size};\n"
        "} // namespace ${EMBED_NAMESPACE}\n")
    file(WRITE "${EMBED_OUTPUT_DIR}/${EMBED_NAMESPACE}.cpp"
        "#include \"${EMBED_NAMESPACE}.h\"\n\n"
        "namespace ${EMBED_NAMESPACE}\n{\n"
        "static const unsigned char bytes[] = {\n${bytes}0x00 };\n"
        "const char* ${EMBED_SYMBOL} = reinterpret_cast<const char*> (bytes);\n"
        "} // namespace ${EMBED_NAMESPACE}\n")
    return()
endif()

set(KELPWIRE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(kelpwire_embed_file target namespace symbol file)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    file(MAKE_DIRECTORY "${out_dir}")
    get_filename_component(file_name "${file}" NAME)
    add_custom_command(
        OUTPUT "${out_dir}/${namespace}.h" "${out_dir}/${namespace}.cpp"
        COMMAND "${CMAKE_COMMAND}" -DEMBED_INPUT=${file} -DEMBED_INPUT_NAME=${file_name}
                -DEMBED_OUTPUT_DIR=${out_dir} -DEMBED_NAMESPACE=${namespace} -DEMBED_SYMBOL=${symbol}
                -P "${KELPWIRE_EMBED_SCRIPT}"
        DEPENDS "${file}" "${KELPWIRE_EMBED_SCRIPT}"
        VERBATIM)
    target_sources(${target} PRIVATE "${out_dir}/${namespace}.cpp" "${out_dir}/${namespace}.h")
    target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
