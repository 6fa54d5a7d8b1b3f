# Fails when a file under src/ includes a module of a higher layer, naming the file and line.
# Run as: cmake -DSOURCE_DIR=<src> -P include_layers.cmake
#
# The module folders are layers, lowest first; an include never goes up, and folders of one rank
# do not include each other.
cmake_minimum_required(VERSION 3.25)

set(layer_ranks core=0 platform=1 config=2 calendar=3 audio=4 update=4 accounts=5 overlay=6
    tray=7 settings=8 apps=9)
# The shared event and error types: loading the settings returns CalendarError, and event.hpp
# includes nothing of config.
set(allowed_includes "config>calendar/event.hpp")

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "include_layers.cmake needs -DSOURCE_DIR=<folder>")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

function(rank_of folder out)
    set(rank "")
    foreach(entry IN LISTS layer_ranks)
        if(entry MATCHES "^${folder}=([0-9]+)$")
            set(rank "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} "${rank}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp"
     "${SOURCE_DIR}/*.in")
list(SORT sources)
set(faults "")
foreach(source IN LISTS sources)
    string(REGEX MATCH "^[^/]+" folder "${source}")
    rank_of("${folder}" own_rank)
    if(own_rank STREQUAL "")
        continue()
    endif()
    # One list element per line: the characters that CMake's lists treat specially go first.
    file(READ "${SOURCE_DIR}/${source}" text)
    string(REGEX REPLACE "[][;\\\\]" "_" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
            continue()
        endif()
        set(included "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/]+" included_folder "${included}")
        rank_of("${included_folder}" included_rank)
        if(included_rank STREQUAL "" OR included_folder STREQUAL folder)
            continue()
        endif()
        if("${folder}>${included}" IN_LIST allowed_includes)
            continue()
        endif()
        if(included_rank GREATER_EQUAL own_rank)
            string(APPEND faults "src/${source}:${number}: ${folder} includes ${included}\n")
        endif()
    endforeach()
endforeach()

if(faults)
    # Printed as they are, one to a line; an error message would be rewrapped.
    message(NOTICE "${faults}")
    message(FATAL_ERROR "includes against the layer order (core, platform, config, calendar, "
                        "audio and update, accounts, overlay, tray, settings, apps)")
endif()
