#include "http/curl_transfer.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "http/body_fault.hpp"
#include "http/connect_limits.hpp"
#include "http/curl_http_client.hpp"
#include "http/resend_rule.hpp"
#include "http/resource_shortage.hpp"
#include "http/socket_table.hpp"
#include "http/status_text.hpp"
#include "http/tls_tap.hpp"
#include "http/transfer_callbacks.hpp"
#include "http/transfer_state.hpp"

namespace kr {
namespace {

using std::chrono::steady_clock;

// libcurl's own connect timeout covers both phases at once; ours fire first.
constexpr long kConnectBackstopMs = 45000;
// While connecting, wake often so a limit is noticed on time.
constexpr int kConnectingWaitMs = 50;
constexpr int kWaitMs = 1000;
// libcurl's message for an exchange that ended with nothing of an answer.
constexpr const char* kEmptyReply = "Empty reply from server";

// libcurl sends "Name: value" as given, drops "Name:" (and its own header of
// that name), and sends "Name;" as a header with an empty value.
CurlSlist header_list(const HeaderList& headers) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& [name, value] : headers) add(value.empty() ? name + ";" : name + ": " + value);
  // No headers of libcurl's own beyond Host: no Accept: */*, no Expect:
  // 100-continue, no form Content-Type.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(headers, name)) add(std::string(name) + ":");
  }
  return CurlSlist(list);
}

// libcurl is set up once; true when its TLS is OpenSSL's, the library the
// tap passes its calls on to.
bool init_libcurl_once() {
  static std::once_flag once;
  static bool openssl = false;
  std::call_once(once, [] {
    // libcurl would otherwise write every TLS session key to the file this
    // names, which lets anyone who reads it decrypt the tokens; the tool
    // writes no file.
    ::unsetenv("SSLKEYLOGFILE");
    // Before the global set-up, as a libcurl of several TLS libraries asks.
    const bool chosen =
        curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr) == CURLSSLSET_OK;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    openssl = chosen && info != nullptr && info->ssl_version != nullptr &&
              std::string_view(info->ssl_version).starts_with("OpenSSL/");
  });
  return openssl;
}

// The options the client's guarantees rest on: a libcurl that refuses one
// is not used at all.
struct Checked {
  CURL* easy;
  std::string* error;
  template <typename Value>
  void operator()(CURLoption option, const char* name, Value value) {
    if (!error->empty()) return;
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
      *error = std::string("libcurl refused ") + name + ": " + curl_easy_strerror(code);
    }
  }
};

}  // namespace

bool resend_guard_bound() { return init_libcurl_once() && tap_bound(); }

CurlSession::CurlSession() : guarded_(resend_guard_bound()) {
  multi_.reset(curl_multi_init());
  share_.reset(curl_share_init());
  if (!multi_ || !share_) {
    setup_error_ = "libcurl could not be set up";
    return;
  }
  // TLS sessions outlive each request's handle, so a new connection to a host
  // can still resume.
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // A handle made now finds a refused option before any exchange.
  const CurlEasy probe = new_easy();
  if (!probe && setup_error_.empty()) setup_error_ = "libcurl could not be set up";
}

void CurlSession::set_trust_roots(const TrustRoots& roots) { roots_ = roots; }

// A fresh easy handle per request: libcurl keeps transfer state on the handle
// (a refused stream's mark among it) that would wrongly carry over into a later
// request, while the connection pool lives in the multi handle.
CurlEasy CurlSession::new_easy() {
  CurlEasy handle(curl_easy_init());
  CURL* easy = handle.get();
  if (easy == nullptr) return handle;
  Checked checked{easy, &setup_error_};
  curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_.data());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Every hop carries a credential.
  checked(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "https");
  // Redirects are ours to follow; no cookie engine is ever switched on.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  if (guarded_) {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  } else {
    // Without the tap nothing tells what of a request went out, nor how a
    // stream or a kept connection ended: each request goes once, over
    // HTTP/1.1, on a connection of its own that is closed after it.
    checked(CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION", static_cast<long>(CURL_HTTP_VERSION_1_1));
    checked(CURLOPT_FRESH_CONNECT, "CURLOPT_FRESH_CONNECT", 1L);
    checked(CURLOPT_FORBID_REUSE, "CURLOPT_FORBID_REUSE", 1L);
  }
  checked(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
  checked(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // The proxy is decided per request; libcurl must not look at the environment.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectBackstopMs);
  // No limit on waiting for an answer; keepalive only finds a peer that is gone.
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  checked(CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION", on_ssl_ctx);
  checked(CURLOPT_PREREQFUNCTION, "CURLOPT_PREREQFUNCTION", on_request_ready);
  checked(CURLOPT_OPENSOCKETFUNCTION, "CURLOPT_OPENSOCKETFUNCTION", on_open_socket);
  checked(CURLOPT_CLOSESOCKETFUNCTION, "CURLOPT_CLOSESOCKETFUNCTION", on_close_socket);
  checked(CURLOPT_CLOSESOCKETDATA, "CURLOPT_CLOSESOCKETDATA", static_cast<void*>(&sockets_));
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (roots_.only_dirs) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  } else if (!roots_.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, roots_.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, roots_.ca_file.c_str());
  }
  if (!roots_.ca_dirs.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, roots_.ca_dirs.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, roots_.ca_dirs.c_str());
  }
  return handle;
}

HttpResult CurlSession::perform(const TransferRequest& request,
                                std::optional<std::string>& location) {
  for (int sends = 1;; ++sends) {
    Attempt attempt = perform_once(request, sends);
    // libcurl would keep a connection whose exchange was given up (over
    // HTTP/2 it cancels only the stream) and send the next request into it.
    // It has no call to close one pooled connection, so the pool goes: every
    // connection it held is closed, and the next exchange opens its own.
    if (!attempt.connection_fit) {
      multi_.reset(curl_multi_init());
      if (!multi_) setup_error_ = "libcurl could not be set up";
    }
    if (attempt.result.kind != HttpResult::Kind::kNoAnswer ||
        !(guarded_ && may_send_again(attempt.seen))) {
      location = std::move(attempt.location);
      return std::move(attempt.result);
    }
  }
}

CurlSession::Attempt CurlSession::perform_once(const TransferRequest& request, int sends) {
  Attempt attempt;
  attempt.seen.sends = sends;
  HttpResult& result = attempt.result;
  if (!setup_error_.empty()) {
    result.error = setup_error_;
    return attempt;
  }
  const CurlEasy handle = new_easy();
  CURL* easy = handle.get();
  if (easy == nullptr || !setup_error_.empty()) {
    result.error = setup_error_.empty() ? "libcurl could not be set up" : setup_error_;
    return attempt;
  }
  error_buffer_[0] = '\0';
  TransferState state(easy, &sockets_, guarded_, request.deadline, error_buffer_.data());
  state.wait = request.wait;
  // The caller's cutoff, asked before the transfer starts and as it waits.
  const auto look_for_cutoff = [&request, &state] {
    if (request.wait == nullptr) return;
    if (std::optional<Cutoff> cutoff = request.wait->cutoff()) {
      state.limits.cut_off_at(cutoff->at);
      state.cutoff_cause = std::move(cutoff->cause);
    }
  };
  look_for_cutoff();
  const TapRelease release{&state.wire};
  if (const Limit expired = state.limits.expired(steady_clock::now());
      expired == Limit::kDeadline || expired == Limit::kCutoff) {
    if (expired == Limit::kDeadline) {
      result.kind = HttpResult::Kind::kAbandoned;
    } else {
      result.error = state.cutoff_cause;
    }
    return attempt;
  }
  state.inflate_wanted = request.inflate_gzip;
  const CurlSlist headers = header_list(request.headers);
  const std::string body(request.body);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // A second send never rides the connection the first went on.
  if (sends > 1) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  // Credentials go on their own: libcurl quotes a proxy address it dislikes in
  // its messages.
  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.url.c_str());
  if (request.proxy.user) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, request.proxy.user->c_str());
  }
  if (request.proxy.password) {
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, request.proxy.password->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (request.post) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  for (const CURLoption option :
       {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_SSL_CTX_DATA, CURLOPT_PREREQDATA,
        CURLOPT_XFERINFODATA, CURLOPT_OPENSOCKETDATA}) {
    if (curl_easy_setopt(easy, option, &state) != CURLE_OK) {
      result.error = "libcurl refused a callback's data";
      return attempt;
    }
  }

  CURLcode code = CURLE_OK;
  bool finished = false;
  CURLMcode multi_code = curl_multi_add_handle(multi_.get(), easy);
  if (multi_code == CURLM_OK) {
    int running = 1;
    while (running > 0) {
      const auto began = steady_clock::now();
      multi_code = curl_multi_perform(multi_.get(), &running);
      if (multi_code != CURLM_OK || running == 0) break;
      // What had arrived by then is read: a limit passed before now may count.
      state.limits.read_from(began);
      // The caller's look while it waits, also right after a signal's handler
      // has cut the wait short (EINTR is no error to libcurl).
      if (request.wait != nullptr) request.wait->while_waiting();
      look_for_cutoff();
      const auto now = steady_clock::now();
      const auto wake = state.limits.next_check(
          now, std::chrono::milliseconds(state.limits.ready() ? kWaitMs : kConnectingWaitMs));
      // Rounded up, so a limit has run out when libcurl next looks.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
      multi_code =
          curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
      if (multi_code != CURLM_OK) break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        code = message->data.result;
        finished = true;
      }
    }
    curl_multi_remove_handle(multi_.get(), easy);
  }
  attempt.seen.wire = state.wire;
  attempt.seen.answer_began = state.answer_began;
  attempt.seen.stopped_unsent = state.stopped_unsent;
  // The tap was given the connection, bytes went over it, and the tap saw
  // none of them: libcurl's calls pass it by. From now on the run does
  // without it; this attempt is already judged as one nothing was seen of.
  if (guarded_ && state.tapped && !state.wire.seen) {
    long sent = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    if (state.answer_began || sent > 0) guarded_ = false;
  }
  attempt.seen.client_stopped = state.limit_hit != Limit::kNone || state.over_body_limit;
  attempt.connection_fit = false;
  if (state.thrown) std::rethrow_exception(state.thrown);
  // libcurl and OpenSSL word memory they could not have as whatever they were doing.
  if ((!finished || code != CURLE_OK) && memory_short()) throw std::bad_alloc();

  // A limit ends the exchange, whatever of the answer had come.
  if (state.limit_hit == Limit::kDeadline) {
    result.kind = HttpResult::Kind::kAbandoned;
    return attempt;
  }
  if (state.limit_hit != Limit::kNone) {
    result.error =
        state.limit_hit == Limit::kCutoff ? state.cutoff_cause : limit_cause(state.limit_hit);
    return attempt;
  }
  if (state.over_body_limit) {
    result.error = "answer body over " + std::to_string(kBodyLimit >> 20) + " MiB";
    return attempt;
  }
  // What ended the attempt, in libcurl's words. With its resend stopped, it
  // is how the stream was reset, or what libcurl said of the first attempt,
  // or else libcurl's words for the same end on a connection it would not
  // resend over.
  std::string failure;
  if (state.resend_stopped) {
    failure = state.wire.reset               ? stream_reset_text(state.wire)
              : !state.first_failure.empty() ? state.first_failure
                                             : kEmptyReply;
  } else if (!finished) {
    failure = curl_multi_strerror(multi_code);
  } else if (error_buffer_[0] != '\0') {
    failure = error_buffer_.data();
  } else {
    failure = curl_easy_strerror(code == CURLE_OK ? CURLE_RECV_ERROR : code);
  }
  const CURLcode outcome = finished && !state.resend_stopped ? code : CURLE_RECV_ERROR;
  // Once the final head is in, a failure is only the end of the body.
  if (state.head.complete()) {
    result.kind = HttpResult::Kind::kAnswered;
    result.status = state.head.status();
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    const bool h2 = version == CURL_HTTP_VERSION_2_0;
    result.status_text =
        h2 ? http2_status_text(result.status) : http1_status_text(state.head.status_line());
    attempt.location = state.head.field("Location");
    result.body = std::move(state.body);
    result.incomplete_cause = body_fault(state, outcome, failure, h2);
    // An HTTP/2 answer is whole only when its stream ended with END_STREAM:
    // libcurl takes a RST_STREAM with NO_ERROR for an end (the suite's
    // stand-ins show it), so only the tap can tell.
    if (result.incomplete_cause.empty() && h2) {
      if (!state.wire.seen) {
        result.incomplete_cause = kStreamUnseen;
      } else if (state.wire.reset) {
        result.incomplete_cause = stream_reset_text(state.wire);
      }
    }
    result.body_complete = result.incomplete_cause.empty();
    // A gzip stream that broke in a body read to its end leaves the
    // connection as sound as any; a length libcurl misread does not.
    attempt.connection_fit = finished && code == CURLE_OK && !state.resend_stopped &&
                             !state.wire.reset && !state.head.content_length().invalid;
    return attempt;
  }
  long connect_status = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  if (connect_status == 407) result.advice = kProxyCredentialsAdvice;
  // Whatever libcurl or OpenSSL were doing, a descriptor they could not have
  // is the cause; a lookup (of the proxy's name, say) needs more of them, and
  // the threaded resolver words their lack as a name it could not resolve.
  const bool lookup_failed =
      finished && (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST);
  if (std::string shortage =
          descriptor_shortage(lookup_failed ? kLookupDescriptors : kConnectionDescriptors);
      !shortage.empty()) {
    result.error = std::move(shortage);
  } else if (finished && !state.resend_stopped && code == CURLE_OUT_OF_MEMORY &&
             error_buffer_[0] == '\0') {
    // What libcurl returns, without a message, for a header line over its
    // limit (the suite shows it); a real allocation failure is all but
    // unheard of here.
    result.error = "a header line of the answer is longer than libcurl's limit of 100 KiB";
  } else {
    result.error = std::move(failure);
  }
  return attempt;
}

}  // namespace kr
