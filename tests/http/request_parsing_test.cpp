// Request heads and request records: what the front end makes of the bytes a
// browser sends, before any socket is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_head.h"
#include "http/request_record.h"

namespace moorlet {
namespace {

using Outcome = HeadParse::Outcome;
using Values = std::vector<std::pair<std::string, std::vector<std::string>>>;

Values values_of(const FormValues& form) { return Values(form.begin(), form.end()); }

RequestHead head_of(std::string_view bytes) {
  HeadParse parsed = parse_head(bytes);
  EXPECT_EQ(parsed.outcome, Outcome::COMPLETE) << bytes;
  return parsed.head;
}

TEST(ParseHead, ReadsRequestLineAndHeaders) {
  std::string bytes =
      "\r\nPOST /add?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nCookie:  a=b \r\n"
      "content-length: 3\nX-Empty:\r\n\r\nabc";
  HeadParse parsed = parse_head(bytes);
  ASSERT_EQ(parsed.outcome, Outcome::COMPLETE);
  EXPECT_EQ(parsed.length, bytes.size() - 3);
  const RequestHead& head = parsed.head;
  EXPECT_EQ(head.request_line, "POST /add?x=1 HTTP/1.1");
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "/add?x=1");
  EXPECT_EQ(head.version, "HTTP/1.1");
  ASSERT_EQ(head.headers.size(), 4u);
  EXPECT_EQ(*head.header("cookie"), "a=b");
  EXPECT_EQ(*head.header("Content-Length"), "3");
  EXPECT_EQ(*head.header("X-EMPTY"), "");
  EXPECT_EQ(head.header("Referer"), nullptr);
}

TEST(ParseHead, WaitsForTheBlankLine) {
  for (std::string_view bytes : {"", "GET / HTTP/1.1", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: x\r\n",
                                 "GET / HTTP/1.1\r\nHost: x\r\n\r"}) {
    EXPECT_EQ(parse_head(bytes).outcome, Outcome::INCOMPLETE) << bytes;
  }
}

TEST(ParseHead, RefusesMalformedAndOversizedHeads) {
  std::string long_target(MAX_REQUEST_LINE, 'a');
  std::string long_header = "X: " + std::string(MAX_HEADER_LINE, 'b');
  std::string many_headers;
  for (size_t i = 0; i <= MAX_HEADERS; ++i) many_headers += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"garbage\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET / FTP/1.0\r\n\r\n", 400},
      {"GET / HTTP/x.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: 1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: 1\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
      // Limits hold before the line is even finished.
      {"GET /" + long_target, 414},
      {"GET / HTTP/1.1\r\n" + long_header, 431},
      {"GET / HTTP/1.1\r\n" + many_headers + "\r\n", 431},
  };
  for (const auto& c : cases) {
    HeadParse parsed = parse_head(c.bytes);
    EXPECT_EQ(parsed.outcome, Outcome::REFUSED) << c.bytes.substr(0, 60);
    EXPECT_EQ(parsed.status, c.status) << c.bytes.substr(0, 60);
    EXPECT_FALSE(parsed.message.empty());
  }
}

TEST(DeclaredBodyLength, AcceptsOnlyPlainNumbersUpToTheLimit) {
  struct Case {
    const char* header;  // nullptr: no Content-Length
    size_t length;
    int status;
  };
  const std::string too_big = std::to_string(MAX_BODY + 1);
  const std::string at_limit = std::to_string(MAX_BODY);
  const std::vector<Case> cases = {
      {nullptr, 0, 0},       {"0", 0, 0},         {"12", 12, 0},
      {at_limit.c_str(), MAX_BODY, 0},            {too_big.c_str(), 0, 413},
      {"99999999999999999999999", 0, 413},        {"-1", 0, 400},
      {"+5", 0, 400},        {"abc", 0, 400},     {"", 0, 400},
      {"1 2", 0, 400},
  };
  for (const auto& c : cases) {
    RequestHead head;
    if (c.header) head.headers.push_back({"Content-Length", c.header});
    BodyLength length = declared_body_length(head);
    EXPECT_EQ(length.status, c.status) << (c.header ? c.header : "(none)");
    if (c.status == 0) {
      EXPECT_EQ(length.length, c.length);
    }
  }
}

TEST(IsLoopbackHost, AcceptsOnlyThisMachinesNames) {
  for (std::string_view host : {"localhost", "LocalHost:8080", "127.0.0.1", "127.1.2.3:80", "[::1]",
                                "[::1]:8080", "localhost:"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (std::string_view host : {"evil.example", "evil.example:8080", "localhost.evil.example",
                                "128.0.0.1", "127.0.0.256", "127.0.0", "127.0.0.1.2", "10.0.0.1",
                                "[::2]", "localhost:80x", "127.0.0.1:8080@evil", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(SplitTarget, FollowsUrlSplittingRules) {
  struct Case {
    std::string_view target, path, query;
  };
  const std::vector<Case> cases = {
      {"/", "/", ""},
      {"/pages?p=2", "/pages", "p=2"},
      {"/search?q=a?b", "/search", "q=a?b"},
      {"/a#frag?x=1", "/a", ""},
      {"/a?x=1#frag", "/a", "x=1"},
      {"/edit/5;x", "/edit/5", ""},
      {"/a;b/c", "/a;b/c", ""},
      {"/tags/caf%C3%A9", "/tags/caf%C3%A9", ""},
      {"//pages", "", ""},
      {"//pages/x?y=1", "/x", "y=1"},
      {"http://localhost:8080/about?x=1", "/about", "x=1"},
      {"/a:b", "/a:b", ""},
  };
  for (const auto& c : cases) {
    TargetParts parts = split_target(c.target);
    EXPECT_EQ(parts.path, c.path) << c.target;
    EXPECT_EQ(parts.query, c.query) << c.target;
  }
}

TEST(ParseCookies, TrimsSkipsAndKeepsTheLastOfAName) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(parse_cookies("_csrf = abc ; theme=dark; junk"), (Map{{"_csrf", "abc"}, {"theme", "dark"}}));
  EXPECT_EQ(parse_cookies("a=1; a=2; b=x=y; c=\"q\"; =v"),
            (Map{{"a", "2"}, {"b", "x=y"}, {"c", "\"q\""}, {"", "v"}}));
  EXPECT_EQ(parse_cookies(""), Map{});
}

TEST(BuildRequest, MakesTheRecordFromHeadAndBody) {
  RequestHead get = head_of(
      "GET /pages?a=&b=1&c&d=+&tags=x%2Cy&tags=z HTTP/1.1\r\n"
      "Cookie: _csrf = abc ; theme=dark; junk\r\nCookie: _csrf=second\r\nHost: 127.0.0.1:9000\r\n\r\n");
  Request record = build_request(get, "ignored=1", 8123);
  EXPECT_EQ(record.method, "GET");
  EXPECT_EQ(record.path, "/pages");
  EXPECT_EQ(values_of(record.query),
            (Values{{"b", {"1"}}, {"d", {" "}}, {"tags", {"x,y", "z"}}}));
  EXPECT_TRUE(record.body.empty());
  EXPECT_EQ(record.cookies, (std::map<std::string, std::string>{{"_csrf", "abc"}, {"theme", "dark"}}));
  EXPECT_EQ(record.gateway_host, "127.0.0.1:9000");
  EXPECT_EQ(record.origin, std::nullopt);
  EXPECT_EQ(record.fetch_site, std::nullopt);

  RequestHead post = head_of("POST /edit/5;x HTTP/1.0\r\nContent-Length: 29\r\nOrigin: null\r\n"
                             "sec-fetch-site: same-origin\r\n\r\n");
  record = build_request(post, "title=caf%C3%A9+au+lait&n=%FF", 8123);
  EXPECT_EQ(record.method, "POST");
  EXPECT_EQ(record.path, "/edit/5");
  EXPECT_EQ(values_of(record.body),
            (Values{{"title", {"caf\xC3\xA9 au lait"}}, {"n", {"\xEF\xBF\xBD"}}}));
  EXPECT_TRUE(record.cookies.empty());
  EXPECT_EQ(record.gateway_host, "localhost:8123");
  EXPECT_EQ(record.origin, "null");
  EXPECT_EQ(record.fetch_site, "same-origin");
}

TEST(BuildRequest, ReadsRawHeaderBytesAsLatin1) {
  // Header bytes are ISO-8859-1 on the wire; records always hold UTF-8.
  RequestHead head = head_of("GET /caf\xE9 HTTP/1.1\r\nHost: h\xE9\r\nCookie: n=\xFF\r\n\r\n");
  Request record = build_request(head, "", 80);
  EXPECT_EQ(record.path, "/caf\xC3\xA9");
  EXPECT_EQ(record.gateway_host, "h\xC3\xA9");
  EXPECT_EQ(record.cookies.at("n"), "\xC3\xBF");
}

}  // namespace
}  // namespace moorlet
