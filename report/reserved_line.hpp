// A line the run may have to print once memory has run out: rendered by the
// one renderer at start, while there is memory, and written then from what
// was made.
#pragma once

#include <string>

#include "report/events.hpp"

namespace kr {

class ReservedLine {
 public:
  ReservedLine(const Event& event, OutputMode mode) : bytes_(render(event, mode)) {}

  // Writes the line through the console; allocates nothing.
  void print() const noexcept;

 private:
  std::string bytes_;
};

// The last line of a run that ran out of memory outside any exchange (an
// exchange says so on its own line): "kr-signin: out of memory", or its
// error event of stage "run".
ReservedLine out_of_memory_line(OutputMode mode);

}  // namespace kr
