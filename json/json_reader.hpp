// Lenient decoding of an answer body into a response record.
#pragma once

#include <string_view>

#include "records/token_records.hpp"

namespace kr {

// Fills what it can of record from body and reports nothing. A body that is not
// exactly one well-formed JSON value leaves record untouched.
void decode_lenient(std::string_view body, DeviceCodeAnswer& record);
void decode_lenient(std::string_view body, TokenAnswer& record);
void decode_lenient(std::string_view body, XboxTokenAnswer& record);
void decode_lenient(std::string_view body, XboxErrorAnswer& record);

}  // namespace kr
