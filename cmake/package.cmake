# `make package`: build/kr-signin_<version>_<arch>.deb with CPack's DEB generator.
# It holds the binary, the manual page, the copyright file and a changelog;
# dpkg-shlibdeps works out Depends.
set(KR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(KR_PACKAGE_CONTACT "kr-signin developers <kr-signin@example.org>")

# A native package's changelog: one entry, for this version. TIMESTAMP honours
# SOURCE_DATE_EPOCH, so a rebuild of the same source can give the same bytes.
string(TIMESTAMP KR_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/package/changelog
     "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${KR_PACKAGE_CONTACT}  ${KR_PACKAGE_DATE}\n")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$2.gz\"" sh ${KR_GZIP} ${CMAKE_BINARY_DIR}/package/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${KR_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KR_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign in to the Korrimar game services from a terminal")
set(KR_PACKAGE_DESCRIPTION
    "kr-signin signs a person in to the Korrimar game services with the OAuth 2.0\n"
    "device authorization grant (RFC 8628): it prints where to enter a code in a\n"
    "web browser, waits for the sign-in, gets the Xbox Live tokens and prints the\n"
    "game services' login answer. With --json it prints JSON events for programs.")
set(CPACK_KR_PLACEHOLDER_CLIENT_ID ${KR_CLIENT_ID_IS_PLACEHOLDER})
if(KR_CLIENT_ID_IS_PLACEHOLDER)
  list(APPEND KR_PACKAGE_DESCRIPTION
       "\n\nThis build has the placeholder client identifier, which the identity\n"
       "platform refuses: it cannot sign anyone in. A package for real use is built\n"
       "with -DKR_CLIENT_ID set to a registered application's identifier.")
endif()
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${KR_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_warning.cmake)
include(CPack)
