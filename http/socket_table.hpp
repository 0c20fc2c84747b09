// The session's table of the sockets libcurl opened and has not closed, which
// its pooled connections use.
#pragma once

#include <curl/curl.h>

#include <vector>

namespace kr {

// Bytes, or the end, wait on the idle connection between these ports: its
// server said something although it was asked nothing. libcurl names no
// socket to this callback, so the client finds it among the open ones it
// opened (the table follows libcurl's closes: a number a later descriptor
// took is never mistaken for the connection's).
bool peer_spoke(const std::vector<curl_socket_t>& sockets, int local_port, int peer_port);

// Every socket libcurl closes, whenever it does (a pooled connection may go
// long after the transfer that opened it): `user` is the session's table.
int on_close_socket(void* user, curl_socket_t socket) noexcept;

}  // namespace kr
