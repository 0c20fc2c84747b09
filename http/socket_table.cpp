/*
 * Finds a connection among the open sockets by its two port numbers and looks for waiting input
 * without consuming it, and keeps that table in step as sockets are closed.
 */
#include "http/socket_table.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kr {
namespace {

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

}  // namespace

bool peer_spoke(const std::vector<curl_socket_t>& sockets, int local_port, int peer_port) {
  for (const curl_socket_t socket : sockets) {
    if (socket_port(socket, false) == local_port && socket_port(socket, true) == peer_port) {
      char byte = 0;
      // The peeked byte stays for libcurl to read. The peer's orderly end gives 0 and counts too;
      // with nothing waiting the call returns -1 at once.
      return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }
  }
  return false;
}

int on_close_socket(void* user, curl_socket_t socket) noexcept {
  auto& sockets = *static_cast<std::vector<curl_socket_t>*>(user);
  // Removed before the close, after which the system may hand the same number to another
  // descriptor.
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
  return ::close(socket);
}

}  // namespace kr
