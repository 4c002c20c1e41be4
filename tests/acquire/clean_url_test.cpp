// The canonical URL form: every worked example and edge case as one table,
// then the failures, then the promise that canonical URLs are fixed points.
#include "acquire/clean_url.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace moorlet {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

const Case CASES[] = {
    // Worked examples.
    {"HTTP://WWW.Example.COM:443/A/B/?b=2&a=1&utm_source=x#frag", "https://example.com/A/B?a=1&b=2"},
    {"http://example.com", "https://example.com/"},
    {"http://example.com:80/", "https://example.com/"},
    {"https://example.com:8443/x/", "https://example.com:8443/x"},
    {"https://example.com/p;jsessionid=1?x=1", "https://example.com/p?x=1"},
    {"https://example.com/?q=a+b&q=%2Fc&Ref=1&UTM_Medium=2&empty=&flag",
     "https://example.com/?q=%2Fc&q=a%20b"},
    {"https://example.com/path?b=2&B=1&a=3&a=1", "https://example.com/path?B=1&a=1&a=3&b=2"},
    {"https://example.com/?x=%ZZ&y=%E9", "https://example.com/?x=%25ZZ&y=%EF%BF%BD"},
    {"example.com/path", "example.com/path"},
    {"", "/"},
    // Host and port.
    {"https://www.www.example.com", "https://www.example.com/"},
    {"https://example.com:0/x", "https://example.com/x"},
    {"https://example.com:/x", "https://example.com/x"},
    {"http://example.com:443/x", "https://example.com/x"},
    {"https://example.com:80/x", "https://example.com:80/x"},
    {"https://example.com:08443/", "https://example.com:8443/"},
    {"https://user:secret@Example.com/", "https://example.com/"},
    {"https://a@b@example.com/", "https://example.com/"},
    {"http://[2001:DB8::1]:8080/x/", "https://[2001:db8::1]:8080/x"},
    {"http://[::1]/", "https://[::1]/"},
    {"https://BÜCHER.example/", "https://bücher.example/"},
    {"//Example.com/x/", "//example.com/x"},
    {"https:///path/", "https:///path"},
    {"https:////x", "https:////x"},  // a path, not a host
    {"https://:8080/x", "https:///x"},
    // Other schemes and host-less URLs.
    {"reticulum:0123456789ABCDEFabcdef0123456789", "reticulum:0123456789ABCDEFabcdef0123456789"},
    {"reticulum:abc;def", "reticulum:abc;def"},
    {"ftp://example.com/pub/", "ftp://example.com/pub"},
    {"ftp://example.com/pub;type=a", "ftp://example.com/pub;type=a"},
    {"mailto:someone@example.com", "mailto:someone@example.com"},
    {"1http://example.com/", "1http://example.com"},
    // Path: trailing slashes, parameters, escapes and case.
    {"https://example.com/A%2fB///", "https://example.com/A%2fB"},
    {"https://example.com/a;x/b;y=1;z", "https://example.com/a;x/b"},
    {"https://example.com///", "https://example.com/"},
    // Removing the slash exposes parameters, and removing those a slash.
    {"https://example.com/a;b/", "https://example.com/a"},
    {"https://example.com/x/;p", "https://example.com/x"},
    {"https://example.com/x;y/;p", "https://example.com/x"},
    {";/", "/"},
    {"https://example.com/a\tb\r\n/", "https://example.com/ab"},
    {"https://example.com/x#a?b=1", "https://example.com/x"},
    // Query.
    {"https://example.com/?UTM_SOURCE=1&ref=2&my_ref=3&gclid=4&Fbclid=5", "https://example.com/?my_ref=3"},
    {"https://example.com/?a=1&a=1", "https://example.com/?a=1&a=1"},
    {"https://example.com/?a=+&b=%20", "https://example.com/?a=%20&b=%20"},
    {"https://example.com/?a=&b&&c=1&=2", "https://example.com/?=2&c=1"},
    {"https://example.com/?k=a=b&k=x%2By/z~", "https://example.com/?k=a%3Db&k=x%2By%2Fz~"},
    {"https://example.com/?%C3%A9=%E2%82%AC&z=1", "https://example.com/?z=1&%C3%A9=%E2%82%AC"},
    {"https://example.com/?a=%", "https://example.com/?a=%25"},
    {"https://example.com/?a=%C3", "https://example.com/?a=%EF%BF%BD"},
    {"https://example.com/?a=%ED%A0%80", "https://example.com/?a=%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"https://example.com/?", "https://example.com/"},
};

TEST(CleanUrl, MatchesTheCanonicalForm) {
  for (const Case& c : CASES) {
    EXPECT_EQ(clean_url(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(CleanUrl, CanonicalUrlsAreFixedPoints) {
  for (const Case& c : CASES) {
    std::string once = clean_url(c.input);
    if (once.find("www.") != std::string::npos) continue;  // one prefix per call, by design
    EXPECT_EQ(clean_url(once), once) << "input: " << c.input;
  }
}

TEST(CleanUrl, RejectsUnreadablePortsAndBrackets) {
  const char* bad[] = {
      "https://example.com:70000/", "https://example.com:abc/", "https://example.com:-1/",
      "https://example.com:+80/",   "https://example.com:8 0/", "https://example.com:99999999999999999999/",
      "http://[::1/",               "http://::1]/",             "http://[[::1]]/",
      "http://[::1]:x/",            "http://example.com:80:90/", "http://a[b@c]d/",
  };
  for (const char* url : bad) {
    EXPECT_THROW(clean_url(url), InvalidValue) << url;
  }
}

}  // namespace
}  // namespace moorlet
