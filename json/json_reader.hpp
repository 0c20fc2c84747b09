// Lenient decoding of an answer body into a response record.
#pragma once

#include <string_view>

#include "records/token_records.hpp"

namespace kr {

// Fills what it can of record from body and reports nothing. A body that is not
// exactly one well-formed JSON value leaves record untouched.
void decode_lenient(std::string_view body, devCodeResp& record);
void decode_lenient(std::string_view body, authenticationResp& record);
void decode_lenient(std::string_view body, xboxAuthResponse& record);
void decode_lenient(std::string_view body, XboxErrorAnswer& record);

}  // namespace kr
