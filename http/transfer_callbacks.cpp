#include "http/transfer_callbacks.hpp"

#include <chrono>
#include <exception>
#include <string_view>

#include "http/socket_table.hpp"
#include "http/tls_tap.hpp"
#include "http/transfer_state.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

using std::chrono::steady_clock;

// An exception may not cross libcurl's C frames: the callbacks that can throw
// keep it here and answer what ends the transfer; the others are noexcept.
template <typename Result>
Result keep_thrown(void* user, Result ends_transfer) {
  static_cast<TransferState*>(user)->thrown = std::current_exception();
  return ends_transfer;
}

}  // namespace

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

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) noexcept {
  auto& state = *static_cast<TransferState*>(user);
  state.limits.handshake_started(steady_clock::now());
  if (state.guarded) tap_watch_alerts(ssl_ctx);
  return CURLE_OK;
}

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
  // Without the tap bound, what it holds of connections is stale (it never
  // hears of their end): it is not asked.
  if (state.guarded && curl_easy_getinfo(state.easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK &&
      tls != nullptr && tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals != nullptr) {
    tap_attach(tls->internals, &state.wire);
    state.tapped = true;
  }
  // libcurl takes a kept-alive HTTP/1.1 connection for alive when bytes
  // wait on it, as the server's close_notify does once it closed it (the
  // suite's stand-ins show it): the request would go into a closed
  // connection. Stopped before a byte of it is written, it may go again on a
  // fresh one.
  if (state.wire.reused && !state.wire.h2 && peer_spoke(*state.sockets, local_port, peer_port)) {
    state.stopped_unsent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (state.wait != nullptr) state.wait->sending();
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

}  // namespace kr
