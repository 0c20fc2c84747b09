#include "json/json_reader.hpp"

#include "json/lenient_decoder.hpp"

namespace kr {

void decode_lenient(std::string_view body, DeviceCodeAnswer& record) {
  decode_record(body, record);
}
void decode_lenient(std::string_view body, TokenAnswer& record) { decode_record(body, record); }
void decode_lenient(std::string_view body, XboxTokenAnswer& record) { decode_record(body, record); }
void decode_lenient(std::string_view body, XboxErrorAnswer& record) { decode_record(body, record); }

}  // namespace kr
