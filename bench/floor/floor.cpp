// The floor of the benchmark: the six POSTs of a sign-in (device code, one
// token poll, user authentication, XSTS twice, login) with small fixed bodies
// on one libcurl easy handle, so connections are reused and HTTP/2 is used
// where the server offers it. It parses nothing and prints nothing; the exit
// status says whether every transfer got a 200.
//
// Usage: bench_floor [--renewal] [ACCESS_TOKEN_BYTES [WAIT_MS]]
// The optional size pads the access token in the user-authentication body, to
// match a run whose stand-ins hand out a long token. WAIT_MS pauses that long
// after the first answer, as the product waits for the first poll: what the
// pause itself costs the transfers after it (a process and stand-ins gone
// idle) is then measured apart from anything the product does. --renewal
// makes the five POSTs of a --remember run with a stored session: the refresh
// grant (with the stand-ins' first refresh token) in place of the device code
// and the poll.
#include <curl/curl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "settings.hpp"
#include "text/form_escape.hpp"

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct GlobalCurl {
  GlobalCurl() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~GlobalCurl() { curl_global_cleanup(); }
  GlobalCurl(const GlobalCurl&) = delete;
  GlobalCurl& operator=(const GlobalCurl&) = delete;
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Sleeps as the product's poll schedule does: to an absolute instant.
bool pause_for(long wait_ms) {
  if (wait_ms <= 0) return true;
  timespec wake{};
  clock_gettime(CLOCK_MONOTONIC, &wake);
  wake.tv_sec += wait_ms / 1000;
  wake.tv_nsec += (wait_ms % 1000) * 1000000L;
  if (wake.tv_nsec >= 1000000000L) {
    wake.tv_sec += 1;
    wake.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) continue;
  return true;
}

// The upper-case name wins, as in the product.
const char* env(const char* upper, const char* lower) {
  const char* value = std::getenv(upper);
  return value != nullptr ? value : std::getenv(lower);
}

Slist header_list(std::initializer_list<const char*> headers) {
  curl_slist* list = nullptr;
  for (const char* header : headers) {
    curl_slist* grown = curl_slist_append(list, header);
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return Slist(list);
}

bool post(CURL* handle, const char* url, const std::string& body, curl_slist* headers) {
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  const CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK || status != 200) {
    // Only on failure, so a silent run is a complete one.
    std::fprintf(stderr, "bench_floor: %s: %s (status %ld)\n", url, curl_easy_strerror(result),
                 status);
    return false;
  }
  return true;
}

std::string json_post_body(std::string_view properties, std::string_view relying_party) {
  std::string body = "{\"Properties\":{";
  body += properties;
  body += "},\"RelyingParty\":\"";
  body += relying_party;
  body += "\",\"TokenType\":\"JWT\"}";
  return body;
}

int run(bool renewal, size_t access_token_bytes, long wait_ms) {
  GlobalCurl global;
  Easy easy(curl_easy_init());
  if (!easy) return 1;
  CURL* handle = easy.get();

  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (const char* proxy = env("HTTPS_PROXY", "https_proxy")) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
  }
  if (const char* ca = std::getenv("SSL_CERT_FILE")) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  }

  // An empty "Expect:" keeps libcurl from waiting for 100-continue on big bodies.
  Slist form = header_list({"Content-Type: application/x-www-form-urlencoded", "Expect:"});
  Slist user_auth = header_list({"x-xbl-contract-version: 1", "Content-Type: application/json",
                                 "Accept: application/json", "Expect:"});
  Slist xsts = header_list({"Content-Type: application/json", "Expect:"});
  Slist login =
      header_list({"Content-Type: application/json", "Accept: application/json", "Expect:"});
  if (!form || !user_auth || !xsts || !login) return 1;

  const std::string client_id = kr::settings::kClientId;
  const std::string access_token =
      access_token_bytes > 0 ? std::string(access_token_bytes, 'a') : "access-token";
  const std::string user_auth_body =
      json_post_body(std::string("\"AuthMethod\":\"RPS\",\"SiteName\":\"") +
                         kr::settings::kSiteName + "\",\"RpsTicket\":\"d=" + access_token + "\"",
                     kr::settings::kAuthRelyingParty);
  // The stand-ins' first refresh token (tests/e2e/standins/services.py).
  std::string refresh_token = "M.C527_BAY.0.U.-Cq*Ze!";
  for (int i = 0; i < 20; ++i) refresh_token += "AbCd+Ef/Gh-Ij_Kl*Mn!Op";
  refresh_token += "Qr/St+Uv==";
  std::string escaped_refresh_token;
  kr::append_form_escaped(escaped_refresh_token, refresh_token);
  const std::string xsts_properties = "\"SandboxId\":\"RETAIL\",\"UserTokens\":[\"user-token\"]";

  const bool authorized =
      renewal ? post(handle, kr::settings::kTokenAddress,
                     "client_id=" + client_id + "&grant_type=refresh_token&refresh_token=" +
                         escaped_refresh_token + "&scope=XboxLive.SignIn+XboxLive.offline_access",
                     form.get())
              : post(handle, kr::settings::kDeviceCodeAddress,
                     "client_id=" + client_id + "&scope=XboxLive.SignIn+XboxLive.offline_access",
                     form.get()) &&
                    pause_for(wait_ms) &&
                    post(handle, kr::settings::kTokenAddress,
                         "client_id=" + client_id +
                             "&device_code=device-code-0123456789"
                             "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code",
                         form.get());
  const bool ok =
      authorized && post(handle, kr::settings::kUserAuthAddress, user_auth_body, user_auth.get()) &&
      post(handle, kr::settings::kXstsAddress,
           json_post_body(xsts_properties, kr::settings::kXboxRelyingParty), xsts.get()) &&
      post(handle, kr::settings::kXstsAddress,
           json_post_body(xsts_properties, kr::settings::kKorrimarRelyingParty), xsts.get()) &&
      post(handle, kr::settings::kLoginAddress,
           "{\"identityToken\":\"XBL3.0 x=hash;xsts-kr-token\",\"ensureLegacyEnabled\":true}",
           login.get());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool renewal = argc > 1 && std::string_view(argv[1]) == "--renewal";
  const int first = renewal ? 2 : 1;
  const size_t access_token_bytes = argc > first ? std::strtoul(argv[first], nullptr, 10) : 0;
  const long wait_ms = argc > first + 1 ? std::strtol(argv[first + 1], nullptr, 10) : 0;
  return run(renewal, access_token_bytes, wait_ms);
}
