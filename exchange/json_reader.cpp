#include "exchange/json_reader.hpp"

namespace kr {

// Placeholder until the scanner lands.
void decode_lenient(std::string_view, devCodeResp&) {}
void decode_lenient(std::string_view, authenticationResp&) {}
void decode_lenient(std::string_view, xboxAuthResponse&) {}

}  // namespace kr
