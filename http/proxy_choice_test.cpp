#include "http/proxy_choice.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kr {
namespace {

// The lambda hands out pointers into vars, which stay valid because proxy_environment copies the
// values into strings before it returns. A missing name gives a null pointer, a variable set to
// nothing gives "", and both must count as unset.
ProxyEnvironment from(const std::map<std::string, std::string>& vars) {
  return proxy_environment([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

}  // namespace

TEST(ProxyChoice, VariablePrecedence) {
  struct Case {
    std::map<std::string, std::string> vars;
    // The expected fields of ProxyEnvironment, in its own order.
    std::string https, http, no;
  };
  // The row with an empty HTTPS_PROXY is the one that tells "set" from "not empty": the lower-case
  // value must win there.
  const Case cases[] = {
      {{}, "", "", ""},
      {{{"HTTPS_PROXY", "http://U:1"}}, "http://U:1", "", ""},
      {{{"https_proxy", "http://l:1"}}, "http://l:1", "", ""},
      {{{"HTTPS_PROXY", "http://U:1"}, {"https_proxy", "http://l:1"}}, "http://U:1", "", ""},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://l:1"}}, "http://l:1", "", ""},
      {{{"HTTP_PROXY", "http://H:1"}, {"http_proxy", "http://h:1"}}, "", "http://H:1", ""},
      {{{"NO_PROXY", "a"}, {"no_proxy", "b"}}, "", "", "a"},
      {{{"no_proxy", "b"}}, "", "", "b"},
      // Neither of these is ever read.
      {{{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://all:1"}}, "", "", ""},
  };
  for (const auto& c : cases) {
    const ProxyEnvironment env = from(c.vars);
    EXPECT_EQ(c.https, env.https_proxy);
    EXPECT_EQ(c.http, env.http_proxy);
    EXPECT_EQ(c.no, env.no_proxy);
  }
}

TEST(ProxyChoice, ProxyPerScheme) {
  const ProxyEnvironment env{"http://s:3128", "http://p:3128", ""};
  EXPECT_EQ("http://s:3128", choose_proxy(env, "https", "a.example", "443"));
  EXPECT_EQ("http://s:3128", choose_proxy(env, "HTTPS", "a.example", "443"));
  EXPECT_EQ("http://p:3128", choose_proxy(env, "http", "a.example", "80"));
  // A scheme without a variable of its own goes direct.
  EXPECT_EQ("", choose_proxy(env, "ftp", "a.example", "21"));
  // An https request does not fall back on the http proxy.
  EXPECT_EQ("", choose_proxy({"", "http://p:3128", ""}, "https", "a.example", "443"));
}

TEST(ProxyChoice, LoopbackAndExceptionsGoDirect) {
  struct Case {
    std::string_view no_proxy, host, port;
    // True when the proxy is expected, false for a direct connection.
    bool proxied;
  };
  const Case cases[] = {
      // Loopback never goes through a proxy, whatever NO_PROXY says.
      {"", "localhost", "443", false},
      {"", "LocalHost", "443", false},
      {"", "localhost.", "443", false},
      {"", "127.0.0.1", "443", false},
      {"", "127.200.3.4", "443", false},
      {"", "::1", "443", false},
      {"", "::ffff:127.0.0.1", "443", false},
      {"", "128.0.0.1", "443", true},
      {"", "localhost.example", "443", true},
      {"", "a.example", "443", true},
      // "*" alone turns the proxy off.
      {"*", "a.example", "443", false},
      {"a.example,*", "b.example", "443", false},
      {"*.", "a.example", "443", true},
      // A domain covers itself and its subdomains, on label boundaries.
      {"a.example", "a.example", "443", false},
      {"a.example", "x.a.example", "443", false},
      {"a.example", "xa.example", "443", true},
      {"A.Example", "a.example", "443", false},
      {"a.example", "A.EXAMPLE", "443", false},
      {" b.example , a.example ", "a.example", "443", false},
      {",,a.example,", "a.example", "443", false},
      // A leading dot or "*." means subdomains only.
      {".a.example", "a.example", "443", true},
      {".a.example", "x.a.example", "443", false},
      {"*.a.example", "a.example", "443", true},
      {"*.a.example", "x.y.a.example", "443", false},
      // A port narrows the entry.
      {"a.example:443", "a.example", "443", false},
      {"a.example:8443", "a.example", "443", true},
      {".a.example:443", "x.a.example", "443", false},
      // Addresses and ranges match addresses only.
      {"10.1.2.3", "10.1.2.3", "443", false},
      {"10.1.2.3", "10.1.2.4", "443", true},
      {"10.1.2.3:443", "10.1.2.3", "443", false},
      {"10.1.2.3:80", "10.1.2.3", "443", true},
      {"10.0.0.0/8", "10.9.9.9", "443", false},
      {"10.0.0.0/8", "11.0.0.1", "443", true},
      {"192.168.4.0/22", "192.168.7.255", "443", false},
      {"192.168.4.0/22", "192.168.8.0", "443", true},
      {"0.0.0.0/0", "8.8.8.8", "443", false},
      {"10.0.0.0/8", "ten.example", "443", true},
      {"2001:db8::1", "2001:db8::1", "443", false},
      {"[2001:db8::1]:443", "2001:db8::1", "443", false},
      {"[2001:db8::1]:80", "2001:db8::1", "443", true},
      {"2001:db8::/32", "2001:db8:ffff::5", "443", false},
      {"2001:db8::/32", "2001:db9::5", "443", true},
      {"10.0.0.0/8", "2001:db8::1", "443", true},
      // Malformed entries match nothing.
      {"10.0.0.0/33", "10.0.0.1", "443", true},
      {":443", "a.example", "443", true},
  };
  for (const auto& c : cases) {
    // The http proxy stays empty, so taking the wrong one for https would show up in every proxied
    // row.
    const ProxyEnvironment env{"http://proxy:3128", "", std::string(c.no_proxy)};
    // A failed row does not end the loop; the message names the entry list and host, since the
    // rows have no labels.
    EXPECT_EQ(c.proxied ? "http://proxy:3128" : "", choose_proxy(env, "https", c.host, c.port))
        << "NO_PROXY=" << c.no_proxy << " host " << c.host << ":" << c.port;
  }
}

}  // namespace kr
