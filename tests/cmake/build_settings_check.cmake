# The configure step refuses to generate the build-settings header while a setting it uses has no
# value. Run by ctest in script mode with SOURCE_DIR (the project) and WORK_DIR (a scratch folder).
#
# A scratch project includes the real settings: with the defaults it configures and names Apple's
# account site; with that host emptied it fails. The check alone, on a small template, also
# refuses a name nobody defined and lets an allowed-empty secret pass.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/project")
file(WRITE "${WORK_DIR}/project/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\n"
     "project(scratch VERSION 1.2.3 LANGUAGES NONE)\n"
     "include(${SOURCE_DIR}/cmake/BuildSettings.cmake)\n")
file(WRITE "${WORK_DIR}/template.hpp.in"
     "name = \"@WRENBELL_PRODUCT_NAME@\"; host = \"@WRENBELL_NOT_A_SETTING@\";\n"
     "secret = \"@WRENBELL_SECRET@\";\n")

set(failures)
# Runs cmake with the arguments; `ok` tells whether it must succeed, `pattern` what its output
# must hold, `absent` (optional) what it must not.
function(expect case ok pattern absent)
    execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} RESULT_VARIABLE result
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(text "${out}${err}")
    string(REPLACE "\n" " " flat "${text}")
    set(problem)
    if(ok AND NOT result EQUAL 0)
        set(problem "configure failed")
    elseif(NOT ok AND result EQUAL 0)
        set(problem "configure succeeded")
    elseif(NOT flat MATCHES "${pattern}")
        set(problem "output lacks '${pattern}'")
    elseif(absent AND flat MATCHES "${absent}")
        set(problem "output names '${absent}'")
    endif()
    if(problem)
        set(failures "${failures}\n${case}: ${problem}:\n${text}" PARENT_SCOPE)
    endif()
endfunction()

set(build "${WORK_DIR}/build")
expect("defaults" TRUE "" "" -S "${WORK_DIR}/project" -B "${build}")
file(READ "${build}/generated/build_settings.hpp" header)
if(NOT header MATCHES "apple_account_host = \"[a-z0-9-]+(\\.[a-z0-9-]+)+\";")
    set(failures "${failures}\ndefaults: no Apple account host in the header:\n${header}")
endif()

file(REMOVE_RECURSE "${build}")
expect("Apple host emptied" FALSE "WRENBELL_APPLE_ACCOUNT_HOST \\(empty\\)" ""
       -S "${WORK_DIR}/project" -B "${build}" -DWRENBELL_APPLE_ACCOUNT_HOST=)

expect("setting nobody defined" FALSE "WRENBELL_NOT_A_SETTING \\(not defined\\)" "WRENBELL_SECRET"
       -DTEMPLATE=${WORK_DIR}/template.hpp.in -DWRENBELL_PRODUCT_NAME=Bell -DWRENBELL_SECRET=
       -DMAY_BE_EMPTY=WRENBELL_SECRET -P "${SOURCE_DIR}/cmake/CheckBuildSettings.cmake")

expect("all defined, the secret empty" TRUE "" ""
       -DTEMPLATE=${WORK_DIR}/template.hpp.in -DWRENBELL_PRODUCT_NAME=Bell -DWRENBELL_SECRET=
       -DWRENBELL_NOT_A_SETTING=host.example -DMAY_BE_EMPTY=WRENBELL_SECRET
       -P "${SOURCE_DIR}/cmake/CheckBuildSettings.cmake")

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
