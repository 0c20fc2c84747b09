/*
 * Picks the proxy for one request from settings read out of the environment beforehand, or the
 * empty string for a direct connection. The scheme selects a proxy first; a loopback host or a
 * matching exception entry then overrules it. Host and entries are trimmed and lower-cased before
 * they meet, and the matching helpers rely on that, since they compare bytes. Addresses are parsed
 * to binary, so two spellings of one address compare equal.
 */
#include "http/proxy_choice.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "text/ascii_text.hpp"

namespace kr {
namespace {

// An address in network order: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
  // Only the first length bytes count: folding a mapped address leaves old bytes behind them.
  std::array<unsigned char, 16> bytes{};
  int length = 0;
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.length = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.length = 16;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {  // ::ffff:a.b.c.d is IPv4
      std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
      ip.length = 4;
    }
    return ip;
  }
  return std::nullopt;
}

bool is_loopback(const IpAddress& ip) {
  if (ip.length == 4) return ip.bytes[0] == 127;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), kLoopback6, 16) == 0;
}

bool same_prefix(const IpAddress& a, const IpAddress& b, int bits) {
  if (a.length != b.length) return false;
  const int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  // Also stops a full-length prefix from reading past the array: at /128 whole is 16, one beyond
  // the last index.
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// "10.0.0.0/8", "fd00::/8"
std::optional<std::pair<IpAddress, int>> parse_cidr(std::string_view entry) {
  const size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = parse_ip(entry.substr(0, slash));
  const std::string_view bits_text = entry.substr(slash + 1);
  // Three digits are enough for 128 and keep the sum below from overflowing.
  if (!ip || bits_text.empty() || bits_text.size() > 3) return std::nullopt;
  int bits = 0;
  for (const char c : bits_text) {
    if (!is_digit(c)) return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  // A v4 range written in v6 notation is not folded: it names v6 space.
  if (ip->length == 4 && entry.substr(0, slash).find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  if (bits > ip->length * 8) return std::nullopt;
  return std::pair{*ip, bits};
}

// Splits "host:port" or "[v6]:port"; a bare name or a bare v6 address has no port.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return {entry, {}};
    std::string_view rest = entry.substr(close + 1);
    if (rest.size() > 1 && rest.front() == ':') return {entry.substr(1, close - 1), rest.substr(1)};
    return {entry.substr(1, close - 1), {}};
  }
  const size_t colon = entry.rfind(':');
  // More than one colon means a bare IPv6 address, whose last group must not be taken for a port.
  if (colon == std::string_view::npos || entry.find(':') != colon) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size check must come first: with a longer suffix the subtraction would wrap around.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// One NO_PROXY entry: "*", an address, a range, or a domain ("a.example"
// covers it and its subdomains, ".a.example" and "*.a.example" only the
// subdomains), each but "*" and a range optionally with ":port".
bool entry_matches(std::string_view entry, std::string_view host,
                   const std::optional<IpAddress>& host_ip, std::string_view port) {
  if (auto cidr = parse_cidr(entry)) {
    return host_ip && same_prefix(*host_ip, cidr->first, cidr->second);
  }
  auto [entry_host, entry_port] = split_host_port(entry);
  if (entry_host.empty()) return false;
  if (!entry_port.empty() && entry_port != port) return false;
  if (auto entry_ip = parse_ip(entry_host)) {
    return host_ip && entry_ip->length == host_ip->length &&
           std::memcmp(entry_ip->bytes.data(), host_ip->bytes.data(),
                       static_cast<size_t>(entry_ip->length)) == 0;
  }
  // Dropping the star leaves ".a.example", so both spellings share the branch below.
  if (entry_host.substr(0, 2) == "*.") entry_host.remove_prefix(1);
  if (entry_host.front() == '.') return ends_with(host, entry_host);
  if (host == entry_host) return true;
  // Equality is handled above, so the host is longer than the entry here and the index is valid.
  // The dot keeps a.example from covering xa.example.
  return ends_with(host, entry_host) && host[host.size() - entry_host.size() - 1] == '.';
}

std::string first_set(const std::function<const char*(const char*)>& getenv, const char* upper,
                      const char* lower_name) {
  for (const char* name : {upper, lower_name}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxyEnvironment proxy_environment(const std::function<const char*(const char*)>& getenv) {
  return {first_set(getenv, "HTTPS_PROXY", "https_proxy"),
          first_set(getenv, "HTTP_PROXY", "http_proxy"), first_set(getenv, "NO_PROXY", "no_proxy")};
}

std::string choose_proxy(const ProxyEnvironment& env, std::string_view scheme,
                         std::string_view host_in, std::string_view port) {
  const std::string scheme_lower = ascii_lowered(scheme);
  const std::string& proxy = scheme_lower == "https"  ? env.https_proxy
                             : scheme_lower == "http" ? env.http_proxy
                                                      : std::string();
  if (proxy.empty()) return {};

  std::string host = ascii_lowered(trim_blanks(host_in));
  if (!host.empty() && host.back() == '.') host.pop_back();  // "localhost." is localhost too
  const std::optional<IpAddress> host_ip = parse_ip(host);
  if (host == "localhost" || (host_ip && is_loopback(*host_ip))) return {};

  std::string_view entries = env.no_proxy;
  while (!entries.empty()) {
    const size_t comma = entries.find(',');
    const std::string entry = ascii_lowered(trim_blanks(entries.substr(0, comma)));
    // Advances before the continue below, so empty entries cannot stall the loop.
    entries = comma == std::string_view::npos ? std::string_view() : entries.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return {};
    if (entry_matches(entry, host, host_ip, port)) return {};
  }
  return proxy;
}

}  // namespace kr
