// Whether a failed transfer may be blamed on memory or descriptors: libcurl
// and OpenSSL word a resource they could not have as whatever they were doing
// (a CA file that could not be read, a connection that failed, a read).
#pragma once

#include <string>

namespace kr {

// Whether a mebibyte of address space cannot be had now.
bool memory_short();

// A new connection's socket and the CA file its handshake reads.
inline constexpr int kConnectionDescriptors = 2;
// A name lookup by libcurl's threaded resolver: its socket pair, and the
// file (/etc/hosts) or socket the lookup itself reads.
inline constexpr int kLookupDescriptors = 3;

// Empty when `needed` descriptors can be had now; else why not: "too many
// open files (the limit is N)" or "too many open files in the system".
std::string descriptor_shortage(int needed = kConnectionDescriptors);

}  // namespace kr
