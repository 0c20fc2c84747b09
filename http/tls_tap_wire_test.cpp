// The tap over real OpenSSL connections, in memory: what it counts as seen
// is what went through the program's SSL_read and SSL_write, not what it was
// told of.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "http/tls_tap.hpp"

namespace kr {
namespace {

// Its first 32 bytes are the pre-shared key.
constexpr unsigned char kKey[] = "the pre-shared key of the TLS tap's own test";
constexpr std::string_view kRequest = "POST /token HTTP/1.1\r\nHost: example\r\n\r\n";

unsigned client_key(SSL*, const char*, char* identity, unsigned identity_size, unsigned char* key,
                    unsigned key_size) {
  if (identity_size < 5 || key_size < 32) return 0;
  std::memcpy(identity, "test", 5);
  std::memcpy(key, kKey, 32);
  return 32;
}

unsigned server_key(SSL*, const char*, unsigned char* key, unsigned key_size) {
  if (key_size < 32) return 0;
  std::memcpy(key, kKey, 32);
  return 32;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A client and a server over a BIO pair, TLS 1.2 with a pre-shared key: no
// certificate to make.
struct Pair {
  std::unique_ptr<SSL_CTX, CtxFree> client_ctx{SSL_CTX_new(TLS_client_method())};
  std::unique_ptr<SSL_CTX, CtxFree> server_ctx{SSL_CTX_new(TLS_server_method())};
  std::unique_ptr<SSL, SslFree> client;
  std::unique_ptr<SSL, SslFree> server;

  explicit Pair(bool watch_alerts) {
    for (SSL_CTX* ctx : {client_ctx.get(), server_ctx.get()}) {
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256");
    }
    SSL_CTX_set_psk_client_callback(client_ctx.get(), client_key);
    SSL_CTX_set_psk_server_callback(server_ctx.get(), server_key);
    if (watch_alerts) tap_watch_alerts(client_ctx.get());
    client.reset(SSL_new(client_ctx.get()));
    server.reset(SSL_new(server_ctx.get()));
    BIO* client_bio = nullptr;
    BIO* server_bio = nullptr;
    BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
    SSL_set_bio(client.get(), client_bio, client_bio);
    SSL_set_bio(server.get(), server_bio, server_bio);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
  }

  bool handshake() {
    for (int round = 0; round < 20; ++round) {
      const int c = SSL_do_handshake(client.get());
      const int s = SSL_do_handshake(server.get());
      if (c == 1 && s == 1) return true;
    }
    return false;
  }
};

// libssl's own, past the program's: what a libcurl bound elsewhere calls.
int libssl_write(SSL* ssl, const void* buffer, int size) {
  static auto* const own = reinterpret_cast<int (*)(SSL*, const void*, int)>(
      ::dlsym(RTLD_NEXT, "SSL_write"));
  return own(ssl, buffer, size);
}

}  // namespace

TEST(TlsTapWire, SeesAnAttemptOnlyFromItsOwnBytes) {
  if (!tap_bound()) GTEST_SKIP() << "a build without the tap (KR_TLS_TAP=OFF)";
  Pair pair(true);
  ASSERT_TRUE(pair.handshake());
  char buffer[256];

  WireSeen first;
  tap_attach(pair.client.get(), &first);
  EXPECT_FALSE(first.seen) << "told of the connection, nothing went through it yet";
  ASSERT_EQ(static_cast<int>(kRequest.size()),
            SSL_write(pair.client.get(), kRequest.data(), static_cast<int>(kRequest.size())));
  EXPECT_TRUE(first.seen);
  EXPECT_TRUE(first.request_written);
  EXPECT_FALSE(first.h2);
  EXPECT_FALSE(first.reused);
  ASSERT_GT(SSL_read(pair.server.get(), buffer, sizeof buffer), 0);
  tap_release(&first);

  // The next attempt on it is a reused connection's, and libcurl's write
  // passing the tap by leaves it unseen, its request not written.
  WireSeen second;
  tap_attach(pair.client.get(), &second);
  EXPECT_TRUE(second.reused);
  ASSERT_GT(libssl_write(pair.client.get(), kRequest.data(), static_cast<int>(kRequest.size())), 0);
  EXPECT_FALSE(second.seen);
  EXPECT_FALSE(second.request_written);
  tap_release(&second);
}

TEST(TlsTapWire, MarksTheServersCloseNotify) {
  if (!tap_bound()) GTEST_SKIP() << "a build without the tap (KR_TLS_TAP=OFF)";
  for (const bool watched : {true, false}) {
    Pair pair(watched);
    ASSERT_TRUE(pair.handshake());
    WireSeen seen;
    tap_attach(pair.client.get(), &seen);
    ASSERT_GT(SSL_write(pair.client.get(), kRequest.data(), static_cast<int>(kRequest.size())), 0);
    char buffer[256];
    ASSERT_GT(SSL_read(pair.server.get(), buffer, sizeof buffer), 0);
    const std::string_view answer = "HTTP/1.1 200 OK\r\n\r\nthe body";
    ASSERT_GT(SSL_write(pair.server.get(), answer.data(), static_cast<int>(answer.size())), 0);
    SSL_shutdown(pair.server.get());
    int got = 0;
    while ((got = SSL_read(pair.client.get(), buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(SSL_ERROR_ZERO_RETURN, SSL_get_error(pair.client.get(), got));
    EXPECT_EQ(watched, seen.close_notify) << (watched ? "watched" : "not watched");
    tap_release(&seen);
    ERR_clear_error();
  }
}

}  // namespace kr
