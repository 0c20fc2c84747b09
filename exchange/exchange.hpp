// The one way every exchange of a run is made: build the post, send it, print
// the exchange's message on trouble, hand back status and body.
#pragma once

#include <cassert>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "exchange/exchange_table.hpp"
#include "exchange/run_settings.hpp"
#include "http/form_encoding.hpp"
#include "http/http_client.hpp"
#include "json/json_writer.hpp"

namespace kr {

using MonoDeadline = std::chrono::steady_clock::time_point;

struct ExchangeOutcome {
  enum class Kind {
    kAnswered,         // a response, no client error
    kErrorWithAnswer,  // a client error that handed a response back (redirect limit)
    kNoAnswer,         // a client error and nothing to go on with
  };
  Kind kind = Kind::kNoAnswer;
  long status = 0;
  std::string status_text;
  std::string body;           // empty unless kind is kAnswered
  bool body_complete = true;  // the whole body arrived and inflated

  bool has_answer() const { return kind != Kind::kNoAnswer; }
  bool ok() const { return kind == Kind::kAnswered && status == 200; }
};

class Exchange {
 public:
  explicit Exchange(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }

  // A deadline given up on before an answer came ends the exchange without a
  // message: the caller says what that means.
  ExchangeOutcome form_post(const ExchangeRow& row, FormPairs pairs,
                            std::optional<MonoDeadline> deadline = std::nullopt) {
    assert(row.kind == BodyKind::kForm);
    return send(row, form_encode(std::move(pairs)), deadline);
  }

  template <Record R>
  ExchangeOutcome json_post(const ExchangeRow& row, const R& record) {
    assert(row.kind == BodyKind::kJson);
    return send(row, to_json(record));
  }

 private:
  ExchangeOutcome send(const ExchangeRow& row, std::string body,
                       std::optional<MonoDeadline> deadline = std::nullopt);

  Settings settings_;
  HttpClient client_{settings_.user_agent};
};

}  // namespace kr
