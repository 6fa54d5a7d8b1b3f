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
# The iCloud CalDAV service: every host it uses lies under the domain, and discovery starts at
# the root, an https address of such a host with the path "/".
set(WRENBELL_ICLOUD_DOMAIN "icloud.com" CACHE STRING
    "Domain under which every host of the iCloud CalDAV service lies")
set(WRENBELL_CALDAV_ROOT "https://caldav.icloud.com/" CACHE STRING
    "Root address of the iCloud CalDAV service, where discovery starts")
# The site where an Apple ID's app-specific passwords are made; the Apple form names and links it.
set(WRENBELL_APPLE_ACCOUNT_HOST "account.apple.com" CACHE STRING
    "Host name of the site where app-specific passwords for an Apple ID are created")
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

configure_file(${CMAKE_SOURCE_DIR}/src/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
