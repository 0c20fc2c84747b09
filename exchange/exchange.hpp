// The one way every exchange of a run is made: build the post, send it, print
// the exchange's message on trouble, hand the client's answer on.
#pragma once

#include <cassert>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "exchange/exchange_table.hpp"
#include "http/form_encoding.hpp"
#include "http/http_client.hpp"
#include "http/wait_policy.hpp"
#include "json/json_writer.hpp"
#include "report/events.hpp"
#include "settings/run_settings.hpp"

namespace kr {

// Memory ran out during an exchange, whose line has said so: the run ends.
// Thrown on, as memory can run out in any frame, so nothing goes on after it.
struct OutOfMemoryShown : std::bad_alloc {
  const char* what() const noexcept override { return "out of memory (shown)"; }
};

class Exchange {
 public:
  // client: the run's, which outlives the Exchange.
  Exchange(Settings settings, Reporter& reporter, HttpClient& client)
      : settings_(std::move(settings)), reporter_(reporter), client_(client) {}

  const Settings& settings() const { return settings_; }

  // Where the stages report what they have to say, in the run's output mode,
  // and name each secret they receive, so that nothing printed shows it.
  Reporter& reporter() const { return reporter_; }

  // Whether an answer of this run refused for a reason only a person can
  // mend (a refusal table row of Mender::kHolder): trying again later is no help.
  bool refused_for_holder() const { return refused_for_holder_; }

  // A deadline given up on before an answer came ends the exchange without a
  // message: the caller says what that means. wait: what the caller does
  // while this exchange waits on the network, if anything.
  HttpResult form_post(const ExchangeRow& row, FormPairs pairs,
                       std::optional<SteadyTime> deadline = std::nullopt,
                       WaitPolicy* wait = nullptr) {
    assert(row.kind == BodyKind::kForm);
    return send(row, form_encode(std::move(pairs)), deadline, wait);
  }

  template <Record R>
  HttpResult json_post(const ExchangeRow& row, const R& record) {
    assert(row.kind == BodyKind::kJson);
    return send(row, to_json(record));
  }

 private:
  HttpResult send(const ExchangeRow& row, std::string body,
                  std::optional<SteadyTime> deadline = std::nullopt, WaitPolicy* wait = nullptr);

  Settings settings_;
  Reporter& reporter_;
  HttpClient& client_;
  bool refused_for_holder_ = false;
};

}  // namespace kr
