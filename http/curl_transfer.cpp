#include "http/curl_transfer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "http/connect_limits.hpp"
#include "http/gzip_inflater.hpp"
#include "http/h2_frames.hpp"
#include "http/resend_rule.hpp"
#include "http/resource_shortage.hpp"
#include "http/response_head.hpp"
#include "http/status_text.hpp"
#include "http/tls_tap.hpp"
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
  CURL* easy;
  std::vector<curl_socket_t>* sockets;  // the session's, open or closed since
  ResponseHead head;
  bool answer_began = false;  // a byte of a head came
  bool body_decided = false;
  bool inflate_wanted = false;
  std::optional<GzipInflater> inflater;
  std::string body;
  size_t received = 0;  // body bytes as they came, before inflating
  bool over_body_limit = false;

  ConnectLimits limits;
  Limit limit_hit = Limit::kNone;
  const std::function<void()>* sending = nullptr;  // the caller's, or null
  std::string cutoff_cause;                        // the caller's cutoff's, once it gave one
  const char* error_buffer;  // libcurl's, empty until it records a failure
  // What a callback threw (memory ran out): the transfer is ended and this
  // rethrown once libcurl has returned.
  std::exception_ptr thrown;

  // Times libcurl had the request ready to go: more than once, it began an
  // attempt of its own, which was stopped; first_failure is what libcurl had
  // said of the first one by then.
  int requests_ready = 0;
  bool resend_stopped = false;
  std::string first_failure;
  WireSeen wire;

  TransferState(CURL* easy, std::vector<curl_socket_t>* sockets, std::optional<SteadyTime> deadline,
                const char* error_buffer)
      : easy(easy),
        sockets(sockets),
        limits(steady_clock::now(), deadline),
        error_buffer(error_buffer) {}

  // libcurl begins to send the request again inside this transfer (after a
  // REFUSED_STREAM, a connection that died, an HTTP_1_1_REQUIRED reset): the
  // resend rule is ours, so this attempt goes no further, and what the first
  // one left stays the transfer's.
  void stop_resend() {
    if (resend_stopped) return;
    resend_stopped = true;
    first_failure = error_buffer;
  }
};

// Keeps the tap from writing into a transfer's state once it is gone.
struct TapRelease {
  const WireSeen* wire;
  ~TapRelease() { tap_release(wire); }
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
  state.answer_began = true;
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

// The port of one end of a socket, or 0 when it is none (any more).
int socket_port(curl_socket_t socket, bool peer) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, raw, &size) : ::getsockname(socket, raw, &size)) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(raw)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(raw)->sin6_port);
  return 0;
}

// Bytes, or the end, wait on the idle connection between these ports: its
// server said something although it was asked nothing. libcurl 7.88 names
// no socket before a transfer's end, so the client finds it among those it
// opened, forgetting the ones closed since.
bool peer_spoke(std::vector<curl_socket_t>& sockets, int local_port, int peer_port) {
  for (auto it = sockets.begin(); it != sockets.end();) {
    const int local = socket_port(*it, false);
    if (local == 0) {
      it = sockets.erase(it);
      continue;
    }
    if (local == local_port && socket_port(*it, true) == peer_port) {
      char byte = 0;
      return ::recv(*it, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }
    ++it;
  }
  return false;
}

// Once the request was about to go, a socket opened or a request made ready
// again belongs to another attempt of libcurl's: it is stopped before a byte
// of it goes out.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept try {
  auto& state = *static_cast<TransferState*>(user);
  if (state.requests_ready > 0) state.stop_resend();
  if (state.resend_stopped) return CURL_SOCKET_BAD;
  state.limits.socket_opened(steady_clock::now());
  state.sockets->reserve(state.sockets->size() + 1);  // what may throw, before the socket exists
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD) state.sockets->push_back(socket);
  return socket;
} catch (...) {
  return keep_thrown(user, CURL_SOCKET_BAD);
}

int on_request_ready(void* user, char*, char*, int peer_port, int local_port) noexcept try {
  auto& state = *static_cast<TransferState*>(user);
  if (state.requests_ready++ > 0) state.stop_resend();
  if (state.resend_stopped) return CURL_PREREQFUNC_ABORT;
  state.limits.request_ready(steady_clock::now());
  // The connection is up (or reused) and nothing of the request went yet.
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(state.easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls != nullptr &&
      tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals != nullptr) {
    tap_attach(tls->internals, &state.wire);
  }
  // libcurl 7.88 takes a kept-alive HTTP/1.1 connection for alive when bytes
  // wait on it, as the server's close_notify does once it closed it: the
  // request would go into a closed connection. Stopped before a byte of it
  // is written, it may go again on a fresh one.
  if (state.wire.reused && !state.wire.h2 && peer_spoke(*state.sockets, local_port, peer_port)) {
    return CURL_PREREQFUNC_ABORT;
  }
  if (state.sending != nullptr && *state.sending) (*state.sending)();
  return CURL_PREREQFUNC_OK;
} catch (...) {
  return keep_thrown(user, int{CURL_PREREQFUNC_ABORT});
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  // What a callback threw, or a resend it stopped, ends the transfer here too.
  if (state.thrown || state.resend_stopped) return 1;
  state.limit_hit = state.limits.expired(steady_clock::now());
  return state.limit_hit == Limit::kNone ? 0 : 1;
}

// libcurl's own words for how an HTTP/2 stream ended, for a reset it kept
// silent about.
std::string stream_reset_text(const WireSeen& wire) {
  const std::uint32_t code = wire.reset.value_or(0);
  return "HTTP/2 stream " + std::to_string(wire.stream) +
         " was not closed cleanly: " + h2_error_name(code) + " (err " + std::to_string(code) + ")";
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
    if (attempt.result.kind != TransferResult::Kind::kNoAnswer || !may_send_again(attempt.seen)) {
      return std::move(attempt.result);
    }
  }
}

CurlSession::Attempt CurlSession::perform_once(const TransferRequest& request, int sends) {
  Attempt attempt;
  attempt.seen.sends = sends;
  TransferResult& result = attempt.result;
  if (!setup_error_.empty()) {
    result.cause = setup_error_;
    return attempt;
  }
  const CurlEasy handle = new_easy();
  CURL* easy = handle.get();
  if (easy == nullptr) {
    result.cause = "libcurl could not be set up";
    return attempt;
  }
  error_buffer_[0] = '\0';
  TransferState state(easy, &sockets_, request.deadline, error_buffer_.data());
  state.sending = request.sending;
  // The caller's cutoff, asked before the transfer starts and as it waits.
  const auto look_for_cutoff = [&request, &state] {
    if (request.cutoff == nullptr || !*request.cutoff) return;
    if (std::optional<Cutoff> cutoff = (*request.cutoff)()) {
      state.limits.cut_off_at(cutoff->at);
      state.cutoff_cause = std::move(cutoff->cause);
    }
  };
  look_for_cutoff();
  const TapRelease release{&state.wire};
  if (const Limit expired = state.limits.expired(steady_clock::now());
      expired == Limit::kDeadline || expired == Limit::kCutoff) {
    if (expired == Limit::kDeadline) {
      result.kind = TransferResult::Kind::kAbandoned;
    } else {
      result.cause = state.cutoff_cause;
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
      // The caller's look while it waits, also right after a signal's handler
      // has cut the wait short (EINTR is no error to libcurl).
      if (request.while_waiting && *request.while_waiting) (*request.while_waiting)();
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
  attempt.seen.client_stopped = state.limit_hit != Limit::kNone || state.over_body_limit;
  attempt.connection_fit = false;
  if (state.thrown) std::rethrow_exception(state.thrown);
  // libcurl and OpenSSL word memory they could not have as whatever they were doing.
  if ((!finished || code != CURLE_OK) && memory_short()) throw std::bad_alloc();

  // A limit ends the exchange, whatever of the answer had come.
  if (state.limit_hit == Limit::kDeadline) {
    result.kind = TransferResult::Kind::kAbandoned;
    return attempt;
  }
  if (state.limit_hit != Limit::kNone) {
    result.cause =
        state.limit_hit == Limit::kCutoff ? state.cutoff_cause : limit_cause(state.limit_hit);
    return attempt;
  }
  if (state.over_body_limit) {
    result.cause = "answer body over " + std::to_string(kBodyLimit >> 20) + " MiB";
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
    result.kind = TransferResult::Kind::kAnswered;
    result.status = state.head.status();
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    const bool h2 = version == CURL_HTTP_VERSION_2_0;
    result.status_text =
        h2 ? http2_status_text(result.status) : http1_status_text(state.head.status_line());
    result.location = state.head.field("Location");
    result.body = std::move(state.body);
    result.incomplete_cause = body_fault(state, outcome, failure);
    // An HTTP/2 answer is whole only when its stream ended with END_STREAM:
    // libcurl 7.88 takes a RST_STREAM with NO_ERROR for an end.
    if (result.incomplete_cause.empty() && h2 && state.wire.reset) {
      result.incomplete_cause = stream_reset_text(state.wire);
    }
    result.body_complete = result.incomplete_cause.empty();
    // A gzip stream that broke in a body read to its end leaves the
    // connection as sound as any.
    attempt.connection_fit =
        finished && code == CURLE_OK && !state.resend_stopped && !state.wire.reset;
    return attempt;
  }
  long connect_status = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  result.proxy_wants_credentials = connect_status == 407;
  // Whatever libcurl or OpenSSL were doing, a descriptor they could not have
  // is the cause; a lookup (of the proxy's name, say) needs more of them, and
  // the threaded resolver words their lack as a name it could not resolve.
  const bool lookup_failed =
      finished && (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST);
  if (std::string shortage =
          descriptor_shortage(lookup_failed ? kLookupDescriptors : kConnectionDescriptors);
      !shortage.empty()) {
    result.cause = std::move(shortage);
  } else if (finished && !state.resend_stopped && code == CURLE_OUT_OF_MEMORY &&
             error_buffer_[0] == '\0') {
    // What libcurl 7.88 returns, without a message, for a header line over
    // its limit; a real allocation failure is all but unheard of here.
    result.cause = "a header line of the answer is longer than libcurl's limit of 100 KiB";
  } else {
    result.cause = std::move(failure);
  }
  return attempt;
}

}  // namespace kr
