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
# The iCloud CalDAV service: every host it uses lies under the domain, and discovery starts at
# the root, an https address of such a host with the path "/".
set(WRENBELL_ICLOUD_DOMAIN "icloud.com" CACHE STRING
    "Domain under which every host of the iCloud CalDAV service lies")
set(WRENBELL_CALDAV_ROOT "https://caldav.icloud.com/" CACHE STRING
    "Root address of the iCloud CalDAV service, where discovery starts")
# Apple's account site, where app-specific passwords are made and revoked: the Apple form names
# it and links to it (https), and the message for a refused password sends the user there.
set(WRENBELL_APPLE_ACCOUNT_HOST "account.apple.com" CACHE STRING
    "Host of Apple's account site, named by the Apple form and its messages")
string(TOLOWER "${WRENBELL_CALDAV_ROOT}" caldav_root_lower)
string(TOLOWER "${WRENBELL_ICLOUD_DOMAIN}" icloud_domain_lower)
string(REPLACE "." "\\." icloud_domain_pattern "${icloud_domain_lower}")
if(NOT caldav_root_lower MATCHES "^https://[a-z0-9.-]+\\.${icloud_domain_pattern}/$")
    message(FATAL_ERROR "WRENBELL_CALDAV_ROOT must be https://<host under "
                        "WRENBELL_ICLOUD_DOMAIN>/, not ${WRENBELL_CALDAV_ROOT}")
endif()

# Zoho Calendar accounts (the provider's US data centre). The application's client identifier and
# secret have no value in the source tree: a build without them cannot read Zoho calendars and
# says so in the log and in the source's status.
set(WRENBELL_ZOHO_CLIENT_ID "" CACHE STRING "Registered Zoho OAuth client identifier")
set(WRENBELL_ZOHO_CLIENT_SECRET "" CACHE STRING "Zoho OAuth client secret")
set(WRENBELL_ZOHO_ACCOUNTS_HOST "accounts.zoho.com" CACHE STRING
    "Host of Zoho's OAuth token endpoint (https, path /oauth/v2/token)")
set(WRENBELL_ZOHO_CALENDAR_HOST "calendar.zoho.com" CACHE STRING
    "Host of the Zoho Calendar API (https, path /api/v1)")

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

# Calendar accounts. The application's registered client identifiers and its Google client secret
# have no value in the source tree: a build without them cannot connect those accounts and says
# so in the log and in the source's status.
set(WRENBELL_GOOGLE_CLIENT_ID "" CACHE STRING "Registered Google OAuth client identifier")
set(WRENBELL_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google OAuth client secret")
set(WRENBELL_GOOGLE_TOKEN_HOST "oauth2.googleapis.com" CACHE STRING
    "Host of Google's OAuth token endpoint (https, path /token)")
set(WRENBELL_GOOGLE_CALENDAR_HOST "www.googleapis.com" CACHE STRING
    "Host of the Google Calendar API (https)")
set(WRENBELL_MICROSOFT_CLIENT_ID "" CACHE STRING
    "Registered Microsoft identity platform client identifier (public client, no secret)")
set(WRENBELL_MICROSOFT_LOGIN_HOST "login.microsoftonline.com" CACHE STRING
    "Host of the Microsoft identity platform's token endpoint (https)")
set(WRENBELL_MICROSOFT_GRAPH_HOST "graph.microsoft.com" CACHE STRING
    "Host of Microsoft Graph (https); also the resource named in the requested scopes")

# The browser sign-in of Google accounts: the authorisation and user-info servers, and the account
# page that lists the applications with access (named when Google grants no refresh token).
set(WRENBELL_GOOGLE_AUTH_HOST "accounts.google.com" CACHE STRING
    "Host of Google's OAuth 2.0 authorisation endpoint (https, path /o/oauth2/v2/auth)")
set(WRENBELL_GOOGLE_USERINFO_HOST "openidconnect.googleapis.com" CACHE STRING
    "Host of Google's OpenID Connect user-info endpoint (https, path /v1/userinfo)")
set(WRENBELL_GOOGLE_PERMISSIONS_URL "https://myaccount.google.com/permissions" CACHE STRING
    "Google account page listing the applications with access to the account")

# Every setting the header uses has a value; only these secrets and keys, which a default build
# leaves out, may be empty.
set(WRENBELL_SETTINGS_MAY_BE_EMPTY
    WRENBELL_ZOHO_CLIENT_ID WRENBELL_ZOHO_CLIENT_SECRET
    WRENBELL_GOOGLE_CLIENT_ID WRENBELL_GOOGLE_CLIENT_SECRET
    WRENBELL_MICROSOFT_CLIENT_ID
    WRENBELL_UPDATE_KEY_1 WRENBELL_UPDATE_KEY_2)
include(${CMAKE_CURRENT_LIST_DIR}/CheckBuildSettings.cmake)
set(build_settings_template ${CMAKE_CURRENT_LIST_DIR}/../src/build_settings.hpp.in)
wrenbell_check_build_settings(TEMPLATE ${build_settings_template}
                              MAY_BE_EMPTY ${WRENBELL_SETTINGS_MAY_BE_EMPTY})
configure_file(${build_settings_template} ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
