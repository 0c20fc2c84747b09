// The one way every exchange of a run is made: build the post, send it, print
// the exchange's message on trouble, hand back status and body.
#pragma once

#include <cassert>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "exchange/exchange_table.hpp"
#include "http/form_encoding.hpp"
#include "http/http_client.hpp"
#include "json/json_writer.hpp"
#include "report/events.hpp"
#include "settings/run_settings.hpp"

namespace kr {

// Memory ran out during an exchange, whose line has said so: the run ends.
// Thrown on, as memory can run out in any frame, so nothing goes on after it.
struct OutOfMemoryShown : std::bad_alloc {
  const char* what() const noexcept override { return "out of memory (shown)"; }
};

struct ExchangeOutcome {
  enum class Kind {
    kAnswered,         // a response, no client error
    kErrorWithAnswer,  // a client error that handed a response back (redirect limit)
    kRefused,          // an answer the client would not follow (a redirect it refuses)
    kNoAnswer,         // a client error and nothing to go on with
    kAbandoned,        // the deadline passed before an answer came; nothing printed
    kNotSent,          // standard output had failed: nobody could read what follows
  };
  Kind kind = Kind::kNoAnswer;
  long status = 0;
  std::string status_text;
  std::string body;              // empty unless kind is kAnswered
  bool body_complete = true;     // the whole body arrived and inflated
  std::string incomplete_cause;  // the client's words for why not, when it did not

  // False when there is nothing to go on with: no answer, a refused one, one
  // given up on, or no request sent.
  bool has_answer() const { return kind == Kind::kAnswered || kind == Kind::kErrorWithAnswer; }
  bool ok() const { return kind == Kind::kAnswered && status == 200; }
};

class Exchange {
 public:
  Exchange(Settings settings, Reporter& reporter)
      : settings_(std::move(settings)), reporter_(reporter) {}

  const Settings& settings() const { return settings_; }

  // Where the stages report what they have to say, in the run's output mode,
  // and name each secret they receive, so that nothing printed shows it.
  Reporter& reporter() const { return reporter_; }

  // Whether an answer of this run refused for a reason only a person can
  // mend (a refusal table row of Mender::kHolder): trying again later is no help.
  bool refused_for_holder() const { return refused_for_holder_; }

  // Called while an exchange waits on the network (HttpRequest::while_waiting),
  // until replaced; an empty function for none.
  void set_while_waiting(std::function<void()> hook) { while_waiting_ = std::move(hook); }
  // Called just before each request goes out (HttpRequest::sending), and
  // asked for a cutoff while one waits (HttpRequest::cutoff), until replaced.
  void set_sending(std::function<void()> hook) { sending_ = std::move(hook); }
  void set_cutoff(std::function<std::optional<Cutoff>()> hook) { cutoff_ = std::move(hook); }

  // A deadline given up on before an answer came ends the exchange without a
  // message: the caller says what that means.
  ExchangeOutcome form_post(const ExchangeRow& row, FormPairs pairs,
                            std::optional<SteadyTime> deadline = std::nullopt) {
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
                       std::optional<SteadyTime> deadline = std::nullopt);

  Settings settings_;
  Reporter& reporter_;
  std::function<void()> while_waiting_;
  std::function<void()> sending_;
  std::function<std::optional<Cutoff>()> cutoff_;
  bool refused_for_holder_ = false;
  HttpClient client_{settings_.user_agent};
};

}  // namespace kr
