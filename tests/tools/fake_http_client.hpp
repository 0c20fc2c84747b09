// A scripted HttpClient: each request takes the next answer of its queue and
// is recorded as the client would have sent it. A request that carries a
// wait policy has it called as a real wait would: a cutoff asked, then
// sending, then the answer's own step (time passing on a fake clock, a
// signal), then while_waiting and the cutoff again.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock.hpp"
#include "http/error_text.hpp"
#include "http/http_client.hpp"
#include "http/status_text.hpp"
#include "http/wait_policy.hpp"

namespace kr::testing {

struct SeenRequest {
  std::string url;
  HeaderList headers;
  std::string body;
  std::optional<SteadyTime> deadline;
  bool follow_redirects = true;
  bool had_wait = false;
  MonoTime at{};  // on the client's clock, when it has one
};

// An answer with this status and body, worded as over HTTP/2.
inline HttpResult answered(long status, std::string body) {
  HttpResult result;
  result.kind = HttpResult::Kind::kAnswered;
  result.status = status;
  result.status_text = http2_status_text(status);
  result.body = std::move(body);
  return result;
}

// An exchange that got no answer, for this address and cause.
inline HttpResult no_answer(std::string_view address, std::string_view cause) {
  HttpResult result;
  result.kind = HttpResult::Kind::kNoAnswer;
  result.error = client_error_text(address, cause);
  return result;
}

class FakeHttpClient final : public HttpClient {
 public:
  // clock: stamps each request with its now(), when given.
  explicit FakeHttpClient(Clock* clock = nullptr) : clock_(clock) {}

  // The next request's answer; during runs while it waits.
  void then(HttpResult result, std::function<void()> during = {}) {
    script_.push_back({std::move(result), std::move(during)});
  }

  HttpResult post(const HttpRequest& request) override {
    requests_.push_back({request.url, request.headers, request.body, request.deadline,
                         request.follow_redirects, request.wait != nullptr,
                         clock_ ? clock_->now() : MonoTime{}});
    if (script_.empty()) {
      ADD_FAILURE() << "no answer scripted for request " << requests_.size() << " to "
                    << request.url;
      return no_answer(request.url, "no answer scripted");
    }
    Scripted next = std::move(script_.front());
    script_.pop_front();
    // A cutoff given ends the exchange with its cause, as one that passed would.
    if (request.wait != nullptr) {
      if (std::optional<Cutoff> cutoff = request.wait->cutoff()) {
        return no_answer(request.url, cutoff->cause);
      }
      request.wait->sending();
    }
    if (next.during) next.during();
    if (request.wait != nullptr) {
      request.wait->while_waiting();
      if (std::optional<Cutoff> cutoff = request.wait->cutoff()) {
        return no_answer(request.url, cutoff->cause);
      }
    }
    return std::move(next.result);
  }

  const std::vector<SeenRequest>& requests() const { return requests_; }
  // Answers scripted and not asked for.
  size_t unused() const { return script_.size(); }

 private:
  struct Scripted {
    HttpResult result;
    std::function<void()> during;
  };
  Clock* clock_;
  std::deque<Scripted> script_;
  std::vector<SeenRequest> requests_;
};

}  // namespace kr::testing
