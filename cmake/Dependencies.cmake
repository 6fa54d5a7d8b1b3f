# Every outside library the programs and tests use. Debian packages are listed in scripts/deps.txt.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The credential store that keeps the token-file key (the Secret Service).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# The label font, embedded into the programs at build time (Inter Regular of fonts-inter).
find_file(WRENBELL_LABEL_FONT Inter-Regular.otf
          PATHS /usr/share/fonts/opentype/inter
          DOC "Font file embedded as the bubbles' label font"
          REQUIRED NO_DEFAULT_PATH)
# The settings window's strong text (Inter SemiBold of the same family).
find_file(WRENBELL_STRONG_FONT Inter-SemiBold.otf
          PATHS /usr/share/fonts/opentype/inter
          DOC "Font file embedded as the settings window's strong text"
          REQUIRED NO_DEFAULT_PATH)
# The settings window: Dear ImGui (core, SDL2 platform code, OpenGL 3 renderer, FreeType text),
# OpenGL and Vulkan. The Vulkan and SDL_Renderer back-ends ship only as sources.
# The archive is an imported target of its own, so that FreeType (for its text builder) lands
# after it on the link line.
pkg_check_modules(IMGUI REQUIRED imgui)
find_library(WRENBELL_IMGUI_ARCHIVE NAMES libimgui.a HINTS ${IMGUI_LIBDIR} REQUIRED)
add_library(imgui::imgui STATIC IMPORTED)
set_target_properties(imgui::imgui PROPERTIES
    IMPORTED_LOCATION ${WRENBELL_IMGUI_ARCHIVE}
    INTERFACE_INCLUDE_DIRECTORIES "${IMGUI_INCLUDEDIR}"
    INTERFACE_LINK_LIBRARIES "PkgConfig::FREETYPE;stb;m")
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(Vulkan REQUIRED)
set(WRENBELL_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends
    CACHE PATH "Folder of Dear ImGui's back-end sources")
# Sound output (SDL's audio devices) and decoding of WAV, Ogg Vorbis and MP3 (libsndfile 1.1+).
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile>=1.1)

# The 2D drawing of the cards (cairo), and painting it onto the overlay windows (cairo-xlib).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(CAIRO_XLIB REQUIRED IMPORTED_TARGET cairo-xlib)
# The iCalendar reader: zones from the system's zoneinfo (date's imported target defines
# USE_OS_TZDB=1), libical's recurrence iterator, RE2 for join links, ICU for Unicode classes.
find_package(date REQUIRED CONFIG)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

# The HTTPS client (libcurl) and the XML reader of CalDAV answers (pugixml).
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
# The loopback HTTPS server of the tests, and the openssl program that makes its test CA.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
find_program(OPENSSL_PROGRAM openssl REQUIRED)

# Packages compiled into the programs that leave no shared library behind to find (a static
# archive, header-only libraries): the licence texts name them besides the linked libraries.
set(WRENBELL_COMPILED_IN_PACKAGES --extra libimgui-dev --extra libexpected-dev
    --extra nlohmann-json3-dev)
# The licence texts are written by a script from the built programs' libraries (readelf, ldd,
# dpkg-query).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
