# Settings of the build that end up in one generated header (src/build_settings.hpp.in).
set(WRENBELL_PRODUCT_NAME "Wren Bell" CACHE STRING "Product name shown to the user")
set(WRENBELL_SUPPORT_EMAIL "support@wrenbell.invalid" CACHE STRING
    "Support address named in error messages shown to the user")
set(WRENBELL_HOMEPAGE_URL "https://wrenbell.invalid/" CACHE STRING
    "The product's web page; the test reminder links to it")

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
