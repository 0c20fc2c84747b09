// An LD_PRELOAD module: curl_easy_setopt refuses the one option named by
// KR_REFUSED_OPTION (its number, e.g. 20312 for CURLOPT_PREREQFUNCTION) as a
// libcurl without it would, and passes every other call on. The end-to-end
// cases see that the program stops before any exchange instead of going on
// without an option its safety rests on.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>

extern "C" CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  using Setopt = CURLcode(CURL*, CURLoption, ...);
  static auto* const next = reinterpret_cast<Setopt*>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));
  static const char* const refused = std::getenv("KR_REFUSED_OPTION");
  va_list args;
  // The signature is libcurl's; an enum promotes to int, as it is passed.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(args, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  // Every option takes one argument, a long, a pointer or a curl_off_t: on
  // the targets this runs on, each travels as one 64-bit word.
  void* value = va_arg(args, void*);
  va_end(args);
  if (refused != nullptr && std::atol(refused) == static_cast<long>(option)) {
    return CURLE_UNKNOWN_OPTION;
  }
  return next == nullptr ? CURLE_FAILED_INIT : next(easy, option, value);
}
