#include "report/reserved_line.hpp"

#include "report/console.hpp"

namespace kr {

void ReservedLine::print() const noexcept { print_bytes(bytes_); }

ReservedLine out_of_memory_line(OutputMode mode) {
  return ReservedLine(ErrorEvent{Stage::kRun, "out of memory"}, mode);
}

}  // namespace kr
