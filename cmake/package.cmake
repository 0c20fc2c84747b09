# What `cmake --install` puts beside the program and its manual page: the shell
# completions. The Debian package (debian/) installs with it.

# debian/changelog names the version the package is built as: it must be the project's.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog KR_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT KR_CHANGELOG_HEAD MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog starts with '${KR_CHANGELOG_HEAD}', not version ${PROJECT_VERSION}")
endif()

# Both completions offer the same argument lists, one a line in docs/argument-lists.
file(STRINGS ${CMAKE_SOURCE_DIR}/docs/argument-lists KR_ARGUMENT_LISTS REGEX "^[^#]")
list(TRANSFORM KR_ARGUMENT_LISTS PREPEND "  '")
list(TRANSFORM KR_ARGUMENT_LISTS APPEND "'")
list(JOIN KR_ARGUMENT_LISTS "\n" KR_ARGUMENT_LISTS)
set(KR_COMPLETIONS ${CMAKE_BINARY_DIR}/completions)
configure_file(${CMAKE_SOURCE_DIR}/docs/kr-signin.bash.in ${KR_COMPLETIONS}/kr-signin @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/docs/kr-signin.zsh.in ${KR_COMPLETIONS}/_kr-signin @ONLY)
install(FILES ${KR_COMPLETIONS}/kr-signin DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# zsh looks in vendor-completions for the distribution's packages, in
# site-functions for what is installed locally (/usr/local).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KR_ZSH_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(KR_ZSH_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
install(FILES ${KR_COMPLETIONS}/_kr-signin DESTINATION ${KR_ZSH_COMPLETIONS})
