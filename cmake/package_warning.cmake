# Read by cpack: a package built with the placeholder client identifier says so.
if(CPACK_KR_PLACEHOLDER_CLIENT_ID)
  message(WARNING "kr-signin is built with the placeholder client identifier: the identity "
                  "platform refuses it, so this package cannot sign anyone in. Configure with "
                  "-DKR_CLIENT_ID=<registered identifier> for a package for real use.")
endif()
