# Every @NAME@ of the build-settings template must have a value when the header is generated: a
# setting nobody defined would otherwise become an empty text in the programs, such as a form
# that names no host. Only the names listed as allowed to be empty (the secrets and keys a
# default build leaves out) may have the empty text.
#
#   wrenbell_check_build_settings(TEMPLATE <file> MAY_BE_EMPTY <name>...)
#
# In script mode (cmake -DTEMPLATE=<file> -DMAY_BE_EMPTY="A;B" -P CheckBuildSettings.cmake) it
# checks the template against the variables given with -D.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

function(wrenbell_check_build_settings)
    cmake_parse_arguments(PARSE_ARGV 0 check "" "TEMPLATE" "MAY_BE_EMPTY")
    file(READ "${check_TEMPLATE}" template)
    string(REGEX MATCHALL "@[A-Za-z_][A-Za-z0-9_]*@" uses "${template}")
    list(REMOVE_DUPLICATES uses)
    set(missing)
    foreach(use IN LISTS uses)
        string(REGEX REPLACE "^@(.*)@$" "\\1" name "${use}")
        if(NOT DEFINED ${name})
            list(APPEND missing "${name} (not defined)")
        elseif("${${name}}" STREQUAL "" AND NOT name IN_LIST check_MAY_BE_EMPTY)
            list(APPEND missing "${name} (empty)")
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing_text)
        message(FATAL_ERROR "build settings used by ${check_TEMPLATE} have no value: "
                            "${missing_text}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    wrenbell_check_build_settings(TEMPLATE "${TEMPLATE}" MAY_BE_EMPTY ${MAY_BE_EMPTY})
endif()
