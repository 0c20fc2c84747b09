#include "http/curl_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include "http/connect_limits.hpp"
#include "http/gzip_inflater.hpp"
#include "http/resend_watch.hpp"
#include "http/resource_shortage.hpp"
#include "http/response_head.hpp"
#include "http/status_text.hpp"
#include "text/ascii_text.hpp"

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

struct TransferState {
  ResponseHead head;
  bool body_decided = false;
  bool inflate_wanted = false;
  std::optional<GzipInflater> inflater;
  std::string body;
  size_t received = 0;  // body bytes as they came, before inflating
  bool over_body_limit = false;

  ConnectLimits limits;
  Limit limit_hit = Limit::kNone;
  ResendWatch resends;
  const char* error_buffer;  // libcurl's, empty until it records a failure
  // What a callback threw (memory ran out): the transfer is ended and this
  // rethrown once libcurl has returned.
  std::exception_ptr thrown;

  TransferState(std::optional<SteadyTime> deadline, const char* error_buffer)
      : limits(steady_clock::now(), deadline), error_buffer(error_buffer) {}
};

// An exception may not cross libcurl's C frames: the callbacks that can throw
// keep it here and answer what ends the transfer; the others are noexcept.
template <typename Result>
Result keep_thrown(void* user, Result ends_transfer) {
  static_cast<TransferState*>(user)->thrown = std::current_exception();
  return ends_transfer;
}

// Why the body is not all there, or empty when it is: read to its end without
// an error, inflated to the end of the stream, and as long as the head said.
// failure is libcurl's text for a code other than CURLE_OK.
std::string body_fault(const TransferState& state, CURLcode code, std::string_view failure) {
  if (code != CURLE_OK) return std::string(failure);
  if (state.inflater && state.received > 0 && !state.inflater->complete()) {
    return state.inflater->failed() ? "the gzip stream is corrupt" : "the gzip stream ended early";
  }
  const long status = state.head.status();
  if (status == 204 || status == 304 || state.head.field("Transfer-Encoding")) return {};
  const auto length = state.head.field("Content-Length");
  if (!length || length->empty() || length->size() > 18 ||
      !std::all_of(length->begin(), length->end(), is_digit)) {
    return {};
  }
  if (state.received >= std::stoull(*length)) return {};
  return "fewer bytes came than its Content-Length said";
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept try {
  auto& state = *static_cast<TransferState*>(user);
  state.limits.answer_moved(steady_clock::now());
  state.head.add_line(std::string_view(data, size * count));
  if (state.head.complete() && !state.body_decided) {
    state.body_decided = true;
    const auto encoding = state.head.field("Content-Encoding");
    if (state.inflate_wanted && encoding && equals_ignoring_ascii_case(*encoding, "gzip")) {
      state.inflater.emplace(kBodyLimit);
    }
  }
  return size * count;
} catch (...) {
  return keep_thrown(user, size_t{0});
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept try {
  auto& state = *static_cast<TransferState*>(user);
  const std::string_view bytes(data, size * count);
  state.limits.answer_moved(steady_clock::now());
  state.received += bytes.size();
  // A corrupt gzip stream ends the body where it broke; the rest is still
  // read, so the connection stays fit for reuse.
  if (state.inflater) {
    state.inflater->feed(bytes, state.body);
    state.over_body_limit = state.inflater->over_limit();
  } else if (bytes.size() > kBodyLimit - state.body.size()) {
    state.over_body_limit = true;
  } else {
    state.body.append(bytes);
  }
  // Returning less than was given ends the transfer.
  return state.over_body_limit ? 0 : bytes.size();
} catch (...) {
  return keep_thrown(user, size_t{0});
}

// libcurl calls this right after the TCP connect (and any proxy CONNECT), as
// the TLS handshake starts.
CURLcode on_ssl_ctx(CURL*, void*, void* user) noexcept {
  static_cast<TransferState*>(user)->limits.handshake_started(steady_clock::now());
  return CURLE_OK;
}

// Whichever of these three libcurl calls first as it starts a resend stops
// one the server may have processed, before a byte of it goes out.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  if (state.resends.resend_unsound()) return CURL_SOCKET_BAD;
  state.limits.socket_opened(steady_clock::now());
  return ::socket(address->family, address->socktype, address->protocol);
}

int on_request_ready(void* user, char*, char*, int, int) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  if (state.resends.resend_unsound()) return CURL_PREREQFUNC_ABORT;
  state.limits.request_ready(steady_clock::now());
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  // The debug callback cannot end the transfer itself.
  if (state.thrown || state.resends.resend_unsound()) return 1;
  state.limit_hit = state.limits.expired(steady_clock::now());
  return state.limit_hit == Limit::kNone ? 0 : 1;
}

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept try {
  auto& state = *static_cast<TransferState*>(user);
  if (type == CURLINFO_TEXT) {
    state.resends.see_text({data, size}, state.error_buffer[0] != '\0');
  } else if (type == CURLINFO_SSL_DATA_OUT || type == CURLINFO_SSL_DATA_IN) {
    state.resends.see_record(type == CURLINFO_SSL_DATA_OUT);
  }
  return 0;
} catch (...) {
  return keep_thrown(user, 0);
}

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

void init_libcurl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libcurl would otherwise write every TLS session key to the file this
    // names, which lets anyone who reads it decrypt the tokens; the tool
    // writes no file.
    ::unsetenv("SSLKEYLOGFILE");
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace

CurlSession::CurlSession() {
  init_libcurl_once();
  multi_.reset(curl_multi_init());
  share_.reset(curl_share_init());
  if (!multi_ || !share_) {
    setup_error_ = "libcurl could not be set up";
    return;
  }
  // TLS sessions outlive each request's handle, so a new connection to a host
  // can still resume.
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

void CurlSession::set_trust_roots(const TrustRoots& roots) { roots_ = roots; }

// A fresh easy handle per request: libcurl keeps transfer state on the handle
// (a refused stream's mark among it) that would wrongly carry over into a later
// request, while the connection pool lives in the multi handle.
CurlEasy CurlSession::new_easy() {
  CurlEasy handle(curl_easy_init());
  CURL* easy = handle.get();
  if (easy == nullptr) return handle;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_.data());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");  // every hop carries a credential
  // Redirects are ours to follow; no cookie engine is ever switched on.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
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
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // Verbose only for what ResendWatch reads: with a debug callback libcurl
  // writes nothing to standard error.
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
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

TransferResult CurlSession::perform(const TransferRequest& request) {
  bool refused = false;
  TransferResult result = perform_once(request, refused);
  // A server closing a kept-alive HTTP/2 connection names in its GOAWAY the
  // last stream it will process; a request sent after that point was not
  // processed and may go again (RFC 9113, 6.8). libcurl 7.88 fails it instead
  // of resending it as it does a REFUSED_STREAM, so the resend is ours, once
  // and on a fresh connection, like libcurl's own resends.
  if (refused) result = perform_once(request, refused);
  return result;
}

TransferResult CurlSession::perform_once(const TransferRequest& request, bool& refused) {
  refused = false;
  TransferResult result;
  if (!setup_error_.empty()) {
    result.cause = setup_error_;
    return result;
  }
  const CurlEasy handle = new_easy();
  CURL* easy = handle.get();
  if (easy == nullptr) {
    result.cause = "libcurl could not be set up";
    return result;
  }
  error_buffer_[0] = '\0';
  TransferState state(request.deadline, error_buffer_.data());
  if (state.limits.expired(steady_clock::now()) == Limit::kDeadline) {
    result.kind = TransferResult::Kind::kAbandoned;
    return result;
  }
  state.inflate_wanted = request.inflate_gzip;
  const CurlSlist headers = header_list(request.headers);
  const std::string body(request.body);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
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
        CURLOPT_XFERINFODATA, CURLOPT_OPENSOCKETDATA, CURLOPT_DEBUGDATA}) {
    curl_easy_setopt(easy, option, &state);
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
  if (state.thrown) std::rethrow_exception(state.thrown);
  // libcurl and OpenSSL word memory they could not have as whatever they were doing.
  if ((!finished || code != CURLE_OK) && memory_short()) throw std::bad_alloc();
  // Only the server's own word makes a request unprocessed (see ResendWatch).
  refused = finished && code != CURLE_OK && !state.head.complete() &&
            state.limit_hit == Limit::kNone && state.resends.request_unprocessed();

  // Its resend stopped, the request has no answer, in the words libcurl has
  // for the same end on a connection it would not resend over.
  if (state.resends.resend_unsound()) {
    result.cause = kEmptyReply;
    return result;
  }
  // A limit ends the exchange, whatever of the answer had come.
  if (state.limit_hit == Limit::kDeadline) {
    result.kind = TransferResult::Kind::kAbandoned;
    return result;
  }
  if (state.limit_hit != Limit::kNone) {
    result.cause = limit_cause(state.limit_hit);
    return result;
  }
  if (state.over_body_limit) {
    result.cause = "answer body over " + std::to_string(kBodyLimit >> 20) + " MiB";
    return result;
  }
  // Once the final head is in, a failure is only the end of the body.
  if (state.head.complete()) {
    result.kind = TransferResult::Kind::kAnswered;
    result.status = state.head.status();
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    result.status_text = version == CURL_HTTP_VERSION_2_0
                             ? http2_status_text(result.status)
                             : http1_status_text(state.head.status_line());
    result.location = state.head.field("Location");
    result.body = std::move(state.body);
    const char* failure = !finished                  ? curl_multi_strerror(multi_code)
                          : error_buffer_[0] != '\0' ? error_buffer_.data()
                                                     : curl_easy_strerror(code);
    result.incomplete_cause = body_fault(state, finished ? code : CURLE_RECV_ERROR, failure);
    result.body_complete = result.incomplete_cause.empty();
    return result;
  }
  long connect_status = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  result.proxy_wants_credentials = connect_status == 407;
  // Whatever libcurl or OpenSSL were doing, a descriptor they could not have is the cause.
  if (std::string shortage = descriptor_shortage(); !shortage.empty()) {
    result.cause = std::move(shortage);
  } else if (!finished) {
    result.cause = curl_multi_strerror(multi_code);
  } else if (code == CURLE_OUT_OF_MEMORY && error_buffer_[0] == '\0') {
    // What libcurl 7.88 returns, without a message, for a header line over
    // its limit; a real allocation failure is all but unheard of here.
    result.cause = "a header line of the answer is longer than libcurl's limit of 100 KiB";
  } else if (error_buffer_[0] != '\0') {
    result.cause = error_buffer_.data();
  } else {
    result.cause = curl_easy_strerror(code == CURLE_OK ? CURLE_RECV_ERROR : code);
  }
  return result;
}

}  // namespace kr
