# Build-time settings: a deployment builds with its own values, e.g.
#   cmake -DKR_CLIENT_ID=... -DKR_GAME_HOST=...
set(KR_PLACEHOLDER_CLIENT_ID "00000000-0000-0000-0000-000000000000")
set(KR_CLIENT_ID "${KR_PLACEHOLDER_CLIENT_ID}" CACHE STRING "Registered application (client) identifier, a GUID")
set(KR_IDENTITY_HOST "login.microsoftonline.com" CACHE STRING "Identity platform host (device-code and token endpoints)")
set(KR_USER_AUTH_HOST "user.auth.xboxlive.com" CACHE STRING "User-authentication host, also the site name")
set(KR_XSTS_HOST "xsts.auth.xboxlive.com" CACHE STRING "XSTS authorization host")
set(KR_AUTH_RELYING_PARTY "http://auth.xboxlive.com" CACHE STRING "Relying party of user authentication")
set(KR_XBOX_RELYING_PARTY "http://xboxlive.com" CACHE STRING "Xbox Live relying party")
set(KR_GAME_HOST "api.korrimar.example" CACHE STRING "Game-services API host")

# CMake regexes have no {n}: spell the 8-4-4-4-12 groups out.
set(_h "[0-9A-Fa-f]")
set(_h4 "${_h}${_h}${_h}${_h}")
if(NOT KR_CLIENT_ID MATCHES "^${_h4}${_h4}-${_h4}-${_h4}-${_h4}-${_h4}${_h4}${_h4}$")
  message(FATAL_ERROR "KR_CLIENT_ID must be a GUID in 8-4-4-4-12 hexadecimal form, got '${KR_CLIENT_ID}'")
endif()
if(KR_CLIENT_ID STREQUAL KR_PLACEHOLDER_CLIENT_ID)
  message(WARNING "KR_CLIENT_ID is the placeholder ${KR_PLACEHOLDER_CLIENT_ID}: real sign-in needs a registered client identifier (-DKR_CLIENT_ID=...)")
endif()
foreach(host KR_IDENTITY_HOST KR_USER_AUTH_HOST KR_XSTS_HOST KR_GAME_HOST)
  if(NOT ${host} MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${host} must be a bare host name, got '${${host}}'")
  endif()
endforeach()

set(KR_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/settings.hpp.in ${CMAKE_BINARY_DIR}/generated/settings.hpp @ONLY)
