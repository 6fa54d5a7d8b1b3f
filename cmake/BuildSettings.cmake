# Settings of the build that end up in one generated header (src/build_settings.hpp.in).
set(WRENBELL_PRODUCT_NAME "Wren Bell" CACHE STRING "Product name shown to the user")
set(WRENBELL_SUPPORT_EMAIL "support@wrenbell.invalid" CACHE STRING
    "Support address named in error messages shown to the user")
set(WRENBELL_HOMEPAGE_URL "https://wrenbell.invalid/" CACHE STRING
    "The product's web page; the test reminder links to it")
# Account providers. Hosts are reached over https; client secrets have no value in the tree.
set(WRENBELL_ZOHO_ACCOUNTS_HOST "accounts.zoho.com" CACHE STRING
    "Zoho accounts server of the US data centre (sign-in, tokens, profile)")
set(WRENBELL_ZOHO_CLIENT_ID "" CACHE STRING "Zoho client identifier")
set(WRENBELL_ZOHO_CLIENT_SECRET "" CACHE STRING "Zoho client secret")
set(WRENBELL_GOOGLE_AUTH_HOST "accounts.google.com" CACHE STRING
    "Google OAuth 2.0 authorisation server")
set(WRENBELL_GOOGLE_TOKEN_HOST "oauth2.googleapis.com" CACHE STRING "Google OAuth 2.0 token server")
set(WRENBELL_GOOGLE_USERINFO_HOST "openidconnect.googleapis.com" CACHE STRING
    "Google OpenID Connect user-info server")
set(WRENBELL_GOOGLE_API_HOST "www.googleapis.com" CACHE STRING "Google Calendar API server")
set(WRENBELL_GOOGLE_PERMISSIONS_URL "https://myaccount.google.com/permissions" CACHE STRING
    "Google account page listing the applications with access to the account")
set(WRENBELL_GOOGLE_CLIENT_ID "" CACHE STRING "Google client identifier")
set(WRENBELL_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google client secret")
set(WRENBELL_MICROSOFT_LOGIN_HOST "login.microsoftonline.com" CACHE STRING
    "Microsoft identity platform login server")
set(WRENBELL_MICROSOFT_GRAPH_HOST "graph.microsoft.com" CACHE STRING "Microsoft Graph server")
set(WRENBELL_MICROSOFT_CLIENT_ID "" CACHE STRING "Microsoft client identifier (public client)")
configure_file(${CMAKE_SOURCE_DIR}/src/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
