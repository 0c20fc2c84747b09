// A Reporter's events kept instead of printed: each as the run's mode renders
// it, and a look the test takes at the moment each one is reported.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/events.hpp"

namespace kr::testing {

class EventCapture final : public EventSink {
 public:
  void take(const Event& event, const std::string& line) override {
    events.push_back(event);
    lines.push_back(line);
    if (on_event) on_event(event);
  }

  // Every line so far, joined.
  std::string all() const {
    std::string joined;
    for (const std::string& line : lines) joined += line;
    return joined;
  }

  std::vector<Event> events;  // as shown, their secrets hidden
  std::vector<std::string> lines;
  std::function<void(const Event&)> on_event;
};

}  // namespace kr::testing
