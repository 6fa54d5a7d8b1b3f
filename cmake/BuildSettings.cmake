# Settings of the build that end up in one generated header (src/build_settings.hpp.in).
set(WRENBELL_PRODUCT_NAME "Wren Bell" CACHE STRING "Product name shown to the user")
set(WRENBELL_SUPPORT_EMAIL "support@wrenbell.invalid" CACHE STRING
    "Support address named in error messages shown to the user")
set(WRENBELL_HOMEPAGE_URL "https://wrenbell.invalid/" CACHE STRING
    "The product's web page; the test reminder links to it")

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

configure_file(${CMAKE_SOURCE_DIR}/src/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
