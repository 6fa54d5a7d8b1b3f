# Settings of the build that end up in one generated header (src/build_settings.hpp.in).
set(WRENBELL_PRODUCT_NAME "Wren Bell" CACHE STRING "Product name shown to the user")
set(WRENBELL_SUPPORT_EMAIL "support@wrenbell.invalid" CACHE STRING
    "Support address named in error messages shown to the user")
set(WRENBELL_HOMEPAGE_URL "https://wrenbell.invalid/" CACHE STRING
    "The product's web page; the test reminder links to it")
# Update notices. The update host serves releases.json and releases.json.sig and is the only host a
# download address may name. The two verifying keys are Ed25519 public keys in hexadecimal (64
# digits); a key left empty, or one that is not a curve point, is skipped, and with no usable key
# the build has no updates at all. The signing context (29 ASCII characters) is shared with the
# publisher's signing tool.
set(WRENBELL_UPDATE_HOST "updates.wrenbell.invalid" CACHE STRING
    "Host that serves the signed update manifest and the downloads it names")
set(WRENBELL_UPDATE_KEY_1 "" CACHE STRING "First update-verifying Ed25519 public key (hex)")
set(WRENBELL_UPDATE_KEY_2 "" CACHE STRING "Second update-verifying Ed25519 public key (hex)")
set(WRENBELL_UPDATE_SIGNING_CONTEXT "wrenbell-releases-manifest-v1" CACHE STRING
    "Context text signed before the manifest bytes (29 ASCII characters)")
string(LENGTH "${WRENBELL_UPDATE_SIGNING_CONTEXT}" update_context_length)
if(NOT update_context_length EQUAL 29)
    message(FATAL_ERROR "WRENBELL_UPDATE_SIGNING_CONTEXT must be 29 characters long")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(update_platform_default "linux-arm64")
else()
    set(update_platform_default "linux-x64")
endif()
set(WRENBELL_UPDATE_PLATFORM "${update_platform_default}" CACHE STRING
    "Platform key of this build among a release's downloads")
configure_file(${CMAKE_SOURCE_DIR}/src/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
