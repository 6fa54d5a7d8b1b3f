# Settings of the build that end up in one generated header (src/build_settings.hpp.in).
set(WRENBELL_PRODUCT_NAME "Wren Bell" CACHE STRING "Product name shown to the user")
set(WRENBELL_SUPPORT_EMAIL "support@wrenbell.invalid" CACHE STRING
    "Support address named in error messages shown to the user")
set(WRENBELL_HOMEPAGE_URL "https://wrenbell.invalid/" CACHE STRING
    "The product's web page; the test reminder links to it")
set(WRENBELL_APP_ID_PREFIX "invalid.wrenbell" CACHE STRING
    "The maker's reverse-domain prefix of application identifiers")
set(WRENBELL_COPYRIGHT "© 2026 The Wren Bell authors" CACHE STRING
    "The maker's copyright line of the settings window's about text")
# The public keys that sign the update manifest (Ed25519, base64, separated by commas). Empty:
# the build offers no updates.
set(WRENBELL_UPDATE_KEYS "" CACHE STRING "Update-signing public keys, base64, comma-separated")
configure_file(${CMAKE_SOURCE_DIR}/src/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
