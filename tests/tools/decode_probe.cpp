// decode_probe RECORD: decodes standard input leniently into a fresh RECORD
// and prints its canonical dump.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "json/json_reader.hpp"
#include "tests/tools/record_dump.hpp"

namespace {

template <class R>
void probe(const std::string& body) {
  R record;
  kr::decode_lenient(body, record);
  const std::string dump = kr::dump_record(record);
  std::fwrite(dump.data(), 1, dump.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view name = argc == 2 ? argv[1] : "";
  if (name != "DeviceCodeAnswer" && name != "TokenAnswer" && name != "XboxTokenAnswer") {
    std::fputs("usage: decode_probe DeviceCodeAnswer|TokenAnswer|XboxTokenAnswer < body\n", stderr);
    return 2;
  }
  std::ios::sync_with_stdio(false);
  const std::string body{std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>()};
  if (name == "DeviceCodeAnswer") probe<kr::DeviceCodeAnswer>(body);
  if (name == "TokenAnswer") probe<kr::TokenAnswer>(body);
  if (name == "XboxTokenAnswer") probe<kr::XboxTokenAnswer>(body);
  return 0;
}
