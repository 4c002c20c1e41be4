// Splitting and resolving URLs: the fetcher's link and redirect handling
// depends on these agreeing with what browsers do.
#include "acquire/url.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace moorlet {
namespace {

TEST(ResolveUrl, FollowsTheStandardReferenceExamples) {
  // The normal and abnormal examples of RFC 3986 section 5.4.
  const char* base = "http://a/b/c/d;p?q";
  struct {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},          {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},   {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},   {"./", "http://a/b/c/"},        {"..", "http://a/b/"},
      {"../g", "http://a/b/g"}, {"../..", "http://a/"},         {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},     {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."}, {"..g", "http://a/b/c/..g"},   {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http://a/b/c/g"},  // non-strict reading
      {"  /g \n", "http://a/g"},
      {"/a\tb", "http://a/ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_url(base, c.reference), c.expected) << c.reference;
  }
  EXPECT_EQ(resolve_url("https://example.com", "about"), "https://example.com/about");
  EXPECT_EQ(resolve_url("https://example.com/a/b", "/next"), "https://example.com/next");
  EXPECT_EQ(resolve_url("https://example.com/", "http://example.com/plain"),
            "http://example.com/plain");
  EXPECT_EQ(resolve_url("https://example.com/", "mailto:me@example.com"), "mailto:me@example.com");
}

TEST(SplitUrl, SeparatesThePieces) {
  UrlParts p = split_url("HTTPS://u@Host:8/p/a;q?x=1?y#f#g");
  EXPECT_EQ(p.scheme, "https");
  EXPECT_TRUE(p.has_netloc);
  EXPECT_EQ(p.netloc, "u@Host:8");
  EXPECT_EQ(p.path, "/p/a;q");
  EXPECT_EQ(p.query, "x=1?y");
  EXPECT_EQ(p.fragment, "f#g");
  EXPECT_EQ(join_parts(p), "https://u@Host:8/p/a;q?x=1?y#f#g");

  UrlParts bare = split_url("example.com:8080/x");  // a scheme by the letter of the syntax
  EXPECT_EQ(bare.scheme, "example.com");
  EXPECT_EQ(bare.path, "8080/x");
  EXPECT_FALSE(split_url("/x?").query.size());
  EXPECT_TRUE(split_url("/x?").has_query);
}

TEST(SplitHostPort, ReadsHostsPortsAndBrackets) {
  HostPort hp = split_host_port("User:Pw@WWW.Example.com:0080", "u");
  EXPECT_EQ(hp.host, "www.example.com");
  EXPECT_EQ(hp.port, 80);
  EXPECT_FALSE(hp.bracketed);

  hp = split_host_port("[FE80::1]:443", "u");
  EXPECT_EQ(hp.host, "fe80::1");
  EXPECT_TRUE(hp.bracketed);
  EXPECT_EQ(hp.port, 443);

  EXPECT_FALSE(split_host_port("example.com:", "u").port.has_value());
  EXPECT_EQ(split_host_port("", "u").host, "");
  EXPECT_EQ(split_host_port("h:65535", "u").port, 65535);
  EXPECT_THROW(split_host_port("h:65536", "u"), InvalidValue);
  EXPECT_THROW(split_host_port("[::1", "u"), InvalidValue);
}

TEST(IsHostlessWebUrl, TellsWebAddressesWithoutASite) {
  for (const char* url : {"https:/site.test/bm/7", "http:site.test", "https:///x", "HTTP://:8080/",
                          "https://user@/x", "https:"}) {
    EXPECT_TRUE(is_hostless_web_url(url)) << url;
  }
  for (const char* url : {"https://site.test/", "http://[::1]/", "https://a.test:8080", "reticulum:0123abcd",
                          "ftp:/pub", "site.test/x", ""}) {
    EXPECT_FALSE(is_hostless_web_url(url)) << url;
  }
}

}  // namespace
}  // namespace moorlet
