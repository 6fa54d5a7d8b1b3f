# Embeds a binary file into a target as a C++ byte array, with nothing but CMake.
#
#   wrenbell_embed_file(<target> <input file> <symbol>)
#
# adds a generated source that defines, in namespace wrenbell_embedded,
#   extern const unsigned char <symbol>[];
#   extern const std::size_t <symbol>_size;
# The source is regenerated whenever the input file changes.
#
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedFile.cmake) it writes that
# source; that is how the build step above calls it.

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${INPUT}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # Sixteen bytes a line keeps the generated file readable.
    string(REGEX REPLACE "(................................)" "\\1\n    " hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    file(WRITE "${OUTPUT}.tmp"
        "// Generated from ${INPUT} by cmake/EmbedFile.cmake. Do not edit.\n"
        "#include <cstddef>\n\n"
        "namespace wrenbell_embedded {\n"
        "extern const unsigned char ${SYMBOL}[];\n"
        "extern const std::size_t ${SYMBOL}_size;\n"
        "const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
        "const std::size_t ${SYMBOL}_size = ${size};\n"
        "}  // namespace wrenbell_embedded\n")
    file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
    return()
endif()

set(WRENBELL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(wrenbell_embed_file target input symbol)
    if(NOT EXISTS "${input}")
        message(FATAL_ERROR "file to embed not found: ${input}")
    endif()
    set(output ${CMAKE_BINARY_DIR}/generated/embedded_${symbol}.cpp)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
                -P ${WRENBELL_EMBED_SCRIPT}
        DEPENDS ${input} ${WRENBELL_EMBED_SCRIPT}
        COMMENT "Embedding ${input}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
