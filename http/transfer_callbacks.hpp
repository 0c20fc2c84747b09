// What libcurl calls during a transfer; `user` is its TransferState. None of
// them lets an exception out.
#pragma once

#include <curl/curl.h>

#include <cstddef>

namespace kr {

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept;

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept;

// libcurl calls this right after the TCP connect (and any proxy CONNECT), as
// the TLS handshake starts, with the connection's own SSL_CTX.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) noexcept;

// Once the request was about to go, a socket opened or a request made ready
// again belongs to another attempt of libcurl's: it is stopped before a byte
// of it goes out.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept;

int on_request_ready(void* user, char*, char*, int peer_port, int local_port) noexcept;

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept;

}  // namespace kr
