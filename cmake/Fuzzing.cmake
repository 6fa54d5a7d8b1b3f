# WRENBELL_FUZZ: every target of the build gets libFuzzer's coverage hooks and the address and
# undefined-behaviour sanitizers (stopping at the first finding); the fuzz programs add libFuzzer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "WRENBELL_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
