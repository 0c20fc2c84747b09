#include "http/tls_tap.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/h2_frames.hpp"

// The program defines OpenSSL's three calls that libcurl uses for a
// connection's data and its end, so the dynamic linker binds libcurl's calls
// to these; each passes the call on to OpenSSL's own. They are exported on
// purpose (default visibility, kept whatever the optimiser or the linker's
// garbage collection make of them, and named in the link's dynamic list,
// tls_tap.dynlist): a symbol only libcurl refers to is otherwise easily left
// out of the dynamic symbol table, by link-time optimisation for one.
// KR_TLS_TAP=0 leaves them out, a build whose tap is never bound.
#ifndef KR_TLS_TAP
#define KR_TLS_TAP 1
#endif
extern "C" {
struct ssl_st;
struct ssl_ctx_st;
#if KR_TLS_TAP
#define KR_EXPORTED __attribute__((visibility("default"), used))
KR_EXPORTED int SSL_read(ssl_st* ssl, void* buffer, int size);
KR_EXPORTED int SSL_write(ssl_st* ssl, const void* buffer, int size);
KR_EXPORTED void SSL_free(ssl_st* ssl);
#endif
}

namespace kr {
namespace {

// A TLS record's largest plaintext: a failed write of no more than this sent
// nothing, as OpenSSL writes a record whole or not at all into the socket of
// an idle connection, whose buffer is empty.
constexpr int kRecordSize = 16384;
// Bytes of the answer kept until the client's first bytes tell the protocol.
constexpr size_t kUndecidedLimit = 65536;

struct Connection {
  int uses = 0;  // attempts whose bytes the tap saw
  bool counted = false;  // the attempt attached now is one of them
  bool decided = false;
  bool h2 = false;
  std::string written;   // until decided
  std::string received;  // until decided
  H2FrameReader out;
  H2FrameReader in;
  WireSeen* seen = nullptr;
  bool lost = false;  // a byte went by unread
};

struct Tap {
  std::mutex mutex;
  std::map<const ssl_st*, std::unique_ptr<Connection>> connections;
};

Tap& tap() {
  // Never destroyed: a connection freed while the process exits still finds it.
  static Tap* const instance = new Tap;
  return *instance;
}

// OpenSSL's own, next after the program's in the lookup order; without it
// (no OpenSSL loaded) the call fails as a broken connection would.
template <typename Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// TLS's alert record and the close_notify alert (RFC 8446, 6).
constexpr int kAlertRecord = 21;
constexpr unsigned char kCloseNotify = 0;

Connection& connection(const ssl_st* ssl) {
  auto& slot = tap().connections[ssl];
  if (!slot) slot = std::make_unique<Connection>();
  return *slot;
}

void feed_out(Connection& c, std::string_view bytes) {
  c.out.feed(bytes, [&c](const H2Frame& frame) {
    if (c.seen) see_sent_frame(*c.seen, frame);
  });
}
void feed_in(Connection& c, std::string_view bytes) {
  c.in.feed(bytes, [&c](const H2Frame& frame) {
    if (c.seen) see_received_frame(*c.seen, frame);
  });
}

// The client's first bytes tell HTTP/2 from HTTP/1.1; what came before is
// read then.
void decide(Connection& c) {
  if (c.written.size() < kH2Preface.size() && kH2Preface.starts_with(c.written)) return;
  c.decided = true;
  c.h2 = c.written.starts_with(kH2Preface);
  if (c.seen) c.seen->h2 = c.h2;
  if (c.h2) {
    feed_out(c, std::string_view(c.written).substr(kH2Preface.size()));
    feed_in(c, c.received);
  }
  c.written.clear();
  c.received.clear();
}

[[maybe_unused]] void write_seen(Connection& c, std::string_view bytes, bool failed) {
  if (failed) {
    if (c.seen && bytes.size() > static_cast<size_t>(kRecordSize)) c.seen->request_written = true;
    return;
  }
  if (!c.decided) {
    c.written.append(bytes);
    decide(c);
    if (c.decided && !c.h2 && c.seen) c.seen->request_written = true;
  } else if (c.h2) {
    feed_out(c, bytes);
  } else if (c.seen) {
    c.seen->request_written = true;
  }
}

[[maybe_unused]] void read_seen(Connection& c, std::string_view bytes) {
  if (!c.decided) {
    if (c.received.size() + bytes.size() > kUndecidedLimit) throw std::length_error("undecided");
    c.received.append(bytes);
  } else if (c.h2) {
    feed_in(c, bytes);
  }
}

// What the tap could not follow (memory ran out, the protocol stayed
// unknown) it judges no more: the request counts as not seen, so it is not
// sent again, and libcurl alone says whether the answer is whole.
template <typename Step>
void follow(const ssl_st* ssl, Step step) {
  const std::lock_guard lock(tap().mutex);
  const auto found = tap().connections.find(ssl);
  try {
    Connection& c = found != tap().connections.end() ? *found->second : connection(ssl);
    if (c.lost) return;
    // The attempt counts as seen from its first bytes on, not from its attach:
    // a tap libcurl's calls pass by has seen nothing, whatever it was told.
    if (c.seen && !c.counted) {
      c.counted = true;
      ++c.uses;
      c.seen->seen = true;
    }
    step(c);
  } catch (...) {
    const auto it = tap().connections.find(ssl);
    if (it == tap().connections.end()) return;
    it->second->lost = true;
    if (WireSeen* seen = it->second->seen) {
      seen->seen = false;
      seen->reset.reset();
    }
  }
}

}  // namespace

void see_sent_frame(WireSeen& seen, const H2Frame& frame) {
  // The first HEADERS of the attempt opens its stream: the request is out.
  if (frame.type != static_cast<std::uint8_t>(H2FrameType::kHeaders)) return;
  if (seen.stream == 0 && frame.stream != 0) {
    seen.stream = frame.stream;
    seen.request_written = true;
  }
}

void see_received_frame(WireSeen& seen, const H2Frame& frame) {
  const auto type = static_cast<H2FrameType>(frame.type);
  if (type == H2FrameType::kGoaway) {
    if (!seen.goaway_last || frame.first_word < *seen.goaway_last) {
      seen.goaway_last = frame.first_word;
    }
    return;
  }
  // Only the stream's first end counts: a reset after END_STREAM asks the
  // client to stop sending, and changes nothing of the answer.
  if (seen.stream == 0 || frame.stream != seen.stream || seen.stream_ended || seen.reset) return;
  if (type == H2FrameType::kRstStream) {
    seen.reset = frame.first_word;
  } else if ((type == H2FrameType::kData || type == H2FrameType::kHeaders) &&
             (frame.flags & kH2EndStream) != 0) {
    seen.stream_ended = true;
  }
}

void tap_attach(void* ssl, WireSeen* seen) {
  const std::lock_guard lock(tap().mutex);
  *seen = {};
  try {
    Connection& c = connection(static_cast<const ssl_st*>(ssl));
    if (c.lost) return;
    seen->reused = c.uses > 0;
    seen->h2 = c.h2;
    c.seen = seen;
    c.counted = false;
  } catch (...) {
    *seen = {};  // not seen: nothing is judged from it
  }
}

void tap_release(const WireSeen* seen) {
  const std::lock_guard lock(tap().mutex);
  for (auto& [ssl, c] : tap().connections) {
    if (c->seen == seen) c->seen = nullptr;
  }
}

namespace {

// Called by OpenSSL for each protocol message of a connection, alerts
// included, inside the SSL_read that decrypted it.
void on_tls_message(int write_p, int, int content_type, const void* buffer, size_t size,
                    ssl_st* ssl, void*) noexcept {
  if (write_p != 0 || content_type != kAlertRecord || size < 2) return;
  if (static_cast<const unsigned char*>(buffer)[1] != kCloseNotify) return;
  follow(ssl, [](Connection& c) {
    if (c.seen) c.seen->close_notify = true;
  });
}

}  // namespace

bool tap_watch_alerts(void* ssl_ctx) {
  using Callback = void(int, int, int, const void*, size_t, ssl_st*, void*);
  using SetCallback = void(ssl_ctx_st*, Callback*);
  static auto* const set = reinterpret_cast<SetCallback*>(
      ::dlsym(RTLD_DEFAULT, "SSL_CTX_set_msg_callback"));
  if (set == nullptr || ssl_ctx == nullptr) return false;
  set(static_cast<ssl_ctx_st*>(ssl_ctx), on_tls_message);
  return true;
}

bool tap_bound() {
#if KR_TLS_TAP
  static const bool bound = [] {
    const auto ours = [](const char* name, void* own) {
      return ::dlsym(RTLD_DEFAULT, name) == own && ::dlsym(RTLD_NEXT, name) != nullptr;
    };
    return ours("SSL_read", reinterpret_cast<void*>(&SSL_read)) &&
           ours("SSL_write", reinterpret_cast<void*>(&SSL_write)) &&
           ours("SSL_free", reinterpret_cast<void*>(&SSL_free));
  }();
  return bound;
#else
  return false;
#endif
}

}  // namespace kr

#if KR_TLS_TAP

extern "C" int SSL_read(ssl_st* ssl, void* buffer, int size) {
  static auto* const next = kr::real<int(ssl_st*, void*, int)>("SSL_read");
  if (next == nullptr) return -1;
  const int got = next(ssl, buffer, size);
  if (got > 0) {
    const std::string_view bytes(static_cast<const char*>(buffer), static_cast<size_t>(got));
    kr::follow(ssl, [bytes](kr::Connection& c) { kr::read_seen(c, bytes); });
  }
  return got;
}

extern "C" int SSL_write(ssl_st* ssl, const void* buffer, int size) {
  static auto* const next = kr::real<int(ssl_st*, const void*, int)>("SSL_write");
  if (next == nullptr) return -1;
  const int put = next(ssl, buffer, size);
  const std::string_view bytes(static_cast<const char*>(buffer),
                               static_cast<size_t>(put > 0 ? put : std::max(size, 0)));
  kr::follow(ssl, [bytes, put](kr::Connection& c) { kr::write_seen(c, bytes, put <= 0); });
  return put;
}

extern "C" void SSL_free(ssl_st* ssl) {
  static auto* const next = kr::real<void(ssl_st*)>("SSL_free");
  {
    const std::lock_guard lock(kr::tap().mutex);
    kr::tap().connections.erase(ssl);
  }
  if (next != nullptr) next(ssl);
}
#endif
