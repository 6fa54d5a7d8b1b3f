# Fails when a file under src/ includes against the layer order of the module folders, naming the
# file and line.
# Run as: cmake -DSOURCE_DIR=<src> -P include_layers.cmake
#
# The module folders are layers, lowest first; an include never goes up, and folders of one rank
# do not include each other. Every folder under src/ has its rank here, so that a new one is
# placed before anything includes it. The project's own headers are included with quotes and by
# their path from src/: an angle-bracket include could be found elsewhere first, and a path with
# ".." reaches a folder without naming it.
cmake_minimum_required(VERSION 3.25)

set(layer_ranks core=0 platform=1 config=2 calendar=3 audio=4 update=4 accounts=5 overlay=6
    tray=7 settings=8 apps=9)
# The shared event and error types: loading the settings returns CalendarError. Such a header
# stays below the folder that includes it: it includes nothing of that folder nor above it, nor
# another file of its own folder, which would come along with it.
set(allowed_includes "config>calendar/event.hpp")
set(scanned_files *.hpp *.cpp *.h *.ipp *.inl *.in)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "include_layers.cmake needs -DSOURCE_DIR=<folder>")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

function(rank_of folder out)
    set(rank "")
    foreach(entry IN LISTS layer_ranks)
        if(entry MATCHES "^([^=]+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL folder)
            set(rank "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    set(${out} "${rank}" PARENT_SCOPE)
endfunction()

set(faults "")

# A folder without a rank: nothing of it could be checked.
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(SORT entries)
set(folders "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
        list(APPEND folders "${entry}")
        rank_of("${entry}" rank)
        if(rank STREQUAL "")
            string(APPEND faults "src/${entry}/: a folder the layer order does not know\n")
        endif()
    endif()
endforeach()

# Whether an angle-bracket include names one of our headers: a path of a folder of ours, or a
# file of ours (a generated header stands as its .in).
function(is_ours included out)
    string(REGEX MATCH "^[^/]+" first "${included}")
    rank_of("${first}" rank)
    set(ours FALSE)
    if(included MATCHES "/" AND (first IN_LIST folders OR NOT rank STREQUAL ""))
        set(ours TRUE)
    elseif((EXISTS "${SOURCE_DIR}/${included}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${included}")
           OR EXISTS "${SOURCE_DIR}/${included}.in")
        set(ours TRUE)
    endif()
    set(${out} ${ours} PARENT_SCOPE)
endfunction()

set(patterns "")
foreach(pattern IN LISTS scanned_files)
    list(APPEND patterns "${SOURCE_DIR}/${pattern}")
endforeach()
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" ${patterns})
list(SORT sources)
foreach(source IN LISTS sources)
    # A file at the top of src/ (the generated build settings) belongs to no folder.
    if(NOT source MATCHES "^([^/]+)/")
        continue()
    endif()
    set(folder "${CMAKE_MATCH_1}")
    rank_of("${folder}" own_rank)
    if(own_rank STREQUAL "")
        continue()  # named above
    endif()
    # What an allowed header may include: only what the folder that includes it may.
    set(below_rank "")
    foreach(allowed IN LISTS allowed_includes)
        if(allowed MATCHES "^([^>]+)>(.+)$" AND CMAKE_MATCH_2 STREQUAL source)
            set(includer "${CMAKE_MATCH_1}")
            rank_of("${includer}" below_rank)
        endif()
    endforeach()

    # One list element per line: the characters that CMake's lists treat specially go first.
    file(READ "${SOURCE_DIR}/${source}" text)
    string(REGEX REPLACE "[][;\\\\]" "_" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        set(where "src/${source}:${number}")
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(included "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
            set(included "${CMAKE_MATCH_1}")
            if(included MATCHES "(^|/)\\.\\.(/|$)")
                string(APPEND faults "${where}: ${folder} includes <${included}>, a path with ..\n")
                continue()
            endif()
            is_ours("${included}" ours)
            if(NOT ours)
                continue()
            endif()
            string(APPEND faults
                   "${where}: ${folder} includes <${included}>, one of ours in angle brackets\n")
        else()
            continue()
        endif()
        if(included MATCHES "(^|/)\\.\\.(/|$)")
            string(APPEND faults "${where}: ${folder} includes ${included}, a path with ..\n")
            continue()
        endif()
        # A name without a folder is a file beside this one or at the top of src/.
        if(NOT included MATCHES "^([^/]+)/")
            continue()
        endif()
        set(included_folder "${CMAKE_MATCH_1}")
        rank_of("${included_folder}" included_rank)
        if(included_rank STREQUAL "")
            string(APPEND faults "${where}: ${folder} includes ${included}, of a folder the "
                                 "layer order does not know\n")
            continue()
        endif()
        if(NOT below_rank STREQUAL "" AND included_rank GREATER_EQUAL below_rank)
            string(APPEND faults "${where}: ${source} includes ${included}, but ${includer} "
                                 "includes ${source}\n")
            continue()
        endif()
        if(included_folder STREQUAL folder)
            continue()
        endif()
        if("${folder}>${included}" IN_LIST allowed_includes)
            continue()
        endif()
        if(included_rank GREATER_EQUAL own_rank)
            string(APPEND faults "${where}: ${folder} includes ${included}\n")
        endif()
    endforeach()
endforeach()

if(faults)
    # Printed as they are, one to a line; an error message would be rewrapped.
    message(NOTICE "${faults}")
    message(FATAL_ERROR "includes against the layer order (core, platform, config, calendar, "
                        "audio and update, accounts, overlay, tray, settings, apps)")
endif()
