# Warnings for our own targets only.
function(wrenbell_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor
                                             $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
    if(WRENBELL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
