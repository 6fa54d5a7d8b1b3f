# Runs at install time (from cmake/Install.cmake): writes one desktop entry per installed
# program, with the program's full path under the prefix being installed to.

# Desktop Entry quoting of one argument of Exec=, where the path needs it: in double quotes,
# with '"', '`', '$' and '\' escaped by a backslash and '%' doubled; then the escaping of any
# string value on top, which doubles backslashes.
function(wrenbell_exec_argument path out)
    if(path MATCHES "^[A-Za-z0-9/._+-]+$")
        set(${out} "${path}" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "\\" "\\\\" quoted "${path}")
    foreach(special "\"" "`" "$")
        string(REPLACE "${special}" "\\${special}" quoted "${quoted}")
    endforeach()
    string(REPLACE "%" "%%" quoted "${quoted}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    set(${out} "\"${quoted}\"" PARENT_SCOPE)
endfunction()

if(IS_ABSOLUTE "${WRENBELL_INSTALL_BINDIR}")
    set(bindir "${WRENBELL_INSTALL_BINDIR}")
else()
    set(bindir "${CMAKE_INSTALL_PREFIX}/${WRENBELL_INSTALL_BINDIR}")
endif()
if(IS_ABSOLUTE "${WRENBELL_INSTALL_DATADIR}")
    set(datadir "${WRENBELL_INSTALL_DATADIR}")
else()
    set(datadir "${CMAKE_INSTALL_PREFIX}/${WRENBELL_INSTALL_DATADIR}")
endif()

foreach(program ${WRENBELL_DESKTOP_PROGRAMS})
    set(WRENBELL_EXEC_PATH "${bindir}/${program}")
    wrenbell_exec_argument("${WRENBELL_EXEC_PATH}" WRENBELL_EXEC)
    string(REPLACE "\\" "\\\\" WRENBELL_EXEC_PATH "${WRENBELL_EXEC_PATH}")
    set(entry "$ENV{DESTDIR}${datadir}/applications/${program}.desktop")
    message(STATUS "Installing: ${entry}")
    configure_file("${WRENBELL_DESKTOP_TEMPLATES}/${program}.desktop.in" "${entry}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
endforeach()
