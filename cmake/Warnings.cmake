# Warnings for our own targets only.
function(wrenbell_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor)
    if(WRENBELL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
