#include "http/error_text.hpp"

#include "http/http_address.hpp"
#include "text/quoted_text.hpp"

namespace kr {

std::string client_error_text(std::string_view address, std::string_view cause) {
  std::string text = "Post ";
  text += quote_address(address_in_message(address));
  text += ": ";
  // The cause is often libcurl's, quoting what a server chose (a certificate's
  // subject name): the renderer blanks its controls, as it does a service's.
  text += cause;
  return text;
}

}  // namespace kr
