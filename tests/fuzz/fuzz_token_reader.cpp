// Lenient reading of any bytes into a TokenAnswer.
#include "tests/fuzz/reader_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kr::fuzz::check_lenient_read<kr::TokenAnswer>(data, size);
  return 0;
}
