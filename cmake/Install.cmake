# What `cmake --install` puts under the prefix, and the .deb that CPack makes of it:
#   bin/wrenbell, bin/wrenbell-settings
#   share/applications/wrenbell.desktop           the tray program, shown in menus: a first start
#                                                 opens the first-run wizard, a start while it
#                                                 runs opens the settings window
#   share/applications/wrenbell-settings.desktop  the settings program, hidden from menus (the
#                                                 tray program starts it from its own folder)
#   share/icons/hicolor/32x32/apps/wrenbell.png
include(GNUInstallDirs)

set(wrenbell_installed_programs wrenbell)
if(TARGET wrenbell-settings)
    list(APPEND wrenbell_installed_programs wrenbell-settings)
endif()
install(TARGETS ${wrenbell_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/tray-icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME wrenbell.png)

# The desktop entries name the installed programs by their full path, which is known only when
# installing: a package is staged under one prefix and installed under another.
install(CODE "
    set(WRENBELL_DESKTOP_PROGRAMS \"${wrenbell_installed_programs}\")
    set(WRENBELL_DESKTOP_TEMPLATES \"${PROJECT_SOURCE_DIR}/assets/desktop\")
    set(WRENBELL_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(WRENBELL_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(WRENBELL_PRODUCT_NAME \"${WRENBELL_PRODUCT_NAME}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntries.cmake\")
")

# The Debian package: `scripts/package` makes it; its Depends come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wrenbell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${WRENBELL_PRODUCT_NAME}")
set(CPACK_PACKAGE_CONTACT "${WRENBELL_PRODUCT_NAME} <${WRENBELL_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Floating reminder bubbles before each meeting")
set(CPACK_PACKAGE_DESCRIPTION
    "${WRENBELL_PRODUCT_NAME} reads your calendars and, shortly before each meeting, floats soft
translucent bubbles over the desktop. A click joins the meeting or pops them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${WRENBELL_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Links and calendar files are opened through these programs, which no library pulls in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
