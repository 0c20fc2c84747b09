# `make package`: build/kr-signin_<version>_<arch>.deb. `cmake --install` stages
# the files and scripts/build-deb strips the binary as Debian does, works out
# Depends with dpkg-shlibdeps and packs the tree with dpkg-deb, every time set
# to SOURCE_DATE_EPOCH, so that a rebuild of the same source gives the same bytes.
set(KR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(KR_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)

# A native package's changelog, kept in the tree: its date is also the
# package's SOURCE_DATE_EPOCH when there is no git history.
set(KR_CHANGELOG ${CMAKE_SOURCE_DIR}/docs/changelog)
file(STRINGS ${KR_CHANGELOG} KR_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT KR_CHANGELOG_HEAD MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog starts with '${KR_CHANGELOG_HEAD}', not version ${PROJECT_VERSION}")
endif()
add_custom_command(
  OUTPUT ${KR_PACKAGE_DIR}/changelog.gz
  COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${KR_GZIP} ${KR_CHANGELOG} ${KR_PACKAGE_DIR}/changelog.gz
  DEPENDS ${KR_CHANGELOG}
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${KR_PACKAGE_DIR}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright ${KR_PACKAGE_DIR}/changelog.gz
        DESTINATION ${KR_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/kr-signin.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kr-signin)

# The control file less Installed-Size and Depends, which scripts/build-deb adds.
set(KR_PACKAGE_DESCRIPTION
    "kr-signin signs a person in to the Korrimar game services with the OAuth 2.0"
    "device authorization grant (RFC 8628): it prints where to enter a code in a"
    "web browser, waits for the sign-in, gets the Xbox Live tokens and prints the"
    "game services' login answer. With --json it prints JSON events for programs.")
file(REMOVE ${KR_PACKAGE_DIR}/warning)
if(KR_CLIENT_ID_IS_PLACEHOLDER)
  list(APPEND KR_PACKAGE_DESCRIPTION
       "."
       "This build has the placeholder client identifier, which the identity"
       "platform refuses: it cannot sign anyone in. A package for real use is built"
       "with -DKR_CLIENT_ID set to a registered application's identifier.")
  # scripts/build-deb prints it at every package build.
  file(WRITE ${KR_PACKAGE_DIR}/warning
       "kr-signin is built with the placeholder client identifier: the identity platform "
       "refuses it, so this package cannot sign anyone in. Configure with "
       "-DKR_CLIENT_ID=<registered identifier> for a package for real use.\n")
endif()
list(JOIN KR_PACKAGE_DESCRIPTION "\n " KR_PACKAGE_DESCRIPTION)
file(WRITE ${KR_PACKAGE_DIR}/control
     "Package: ${PROJECT_NAME}\n"
     "Version: ${PROJECT_VERSION}\n"
     "Architecture: ${KR_DEB_HOST_ARCH}\n"
     "Maintainer: kr-signin developers <kr-signin@example.org>\n"
     "Section: utils\n"
     "Priority: optional\n"
     "Description: sign in to the Korrimar game services from a terminal\n"
     " ${KR_PACKAGE_DESCRIPTION}\n")
