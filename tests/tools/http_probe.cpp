// Makes posts through the CurlHttpClient and prints what came back, for looking
// at the client by hand and for driving it from tests.
//
//   http_probe [-n N] URL [BODY] [Name: value]...
//
// With -n the same post is made N times on one client (one connection pool).
// Per post it prints "status:", "status text:", "body length:", "body:" (the
// bytes as they are, then a line end) and "error:"; "no response" replaces the
// first four when nothing was handed back. Exit status 0 unless misused.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/curl_http_client.hpp"
#include "report/console.hpp"
#include "settings.hpp"
#include "text/control_chars.hpp"

namespace {

int usage() {
  std::fputs("usage: http_probe [-n N] URL [BODY] [Name: value]...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  long repeat = 1;
  if (arg + 1 < argc && std::string_view(argv[arg]) == "-n") {
    repeat = std::strtol(argv[arg + 1], nullptr, 10);
    arg += 2;
  }
  if (arg >= argc || repeat < 1) return usage();

  kr::HttpRequest request;
  request.url = argv[arg++];
  if (arg < argc) request.body = argv[arg++];
  for (; arg < argc; ++arg) {
    const std::string_view header = argv[arg];
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) return usage();
    std::string_view value = header.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
  }

  kr::CurlHttpClient client(kr::settings::kUserAgent, kr::client_environment(std::getenv));
  for (long i = 0; i < repeat; ++i) {
    const kr::HttpResult result = client.post(request);
    if (result.has_answer()) {
      kr::print_formatted("status: %s\nstatus text: %s\nbody length: %s\nbody: %s\n",
                          {std::to_string(result.status), result.status_text,
                           std::to_string(result.body.size()), result.body});
    } else {
      kr::print_line("no response");
    }
    // The client's error keeps a server's words as they came; a terminal shows it.
    kr::print_formatted("error: %s\n", {kr::blank_controls(result.error)});
  }
  return 0;
}
