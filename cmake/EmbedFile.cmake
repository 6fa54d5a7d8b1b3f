# wrenbell_embed_file(<target> <symbol> <file>)
# Turns a binary file into a C++ source that defines
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# inside namespace assets, and adds it to <target>. Pure CMake: no outside tools.
function(wrenbell_embed_file target symbol file)
    set(out ${CMAKE_BINARY_DIR}/generated/embed_${symbol}.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
                -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFileRun.cmake
        DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFileRun.cmake
        COMMENT "Embedding ${file}")
    target_sources(${target} PRIVATE ${out})
endfunction()
