// The dispatcher end to end: the CSRF double submit with tokens of our own,
// the origin check, and the headers every answer carries.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <thread>

#include "support/temp_database.h"
#include "web/kit/csrf.h"
#include "web/kit/responses.h"
#include "web/kit/secure_token.h"
#include "web/kit/security_headers.h"
#include "web/site/dispatcher.h"

namespace moorlet {
namespace {

const char* const CSP =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src * data:; frame-ancestors 'none'; form-action 'self'; base-uri 'self'";
const char* const CSRF_FAILURE = "<h1>403 Forbidden</h1><p>Invalid or missing CSRF token.</p>";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool is_lower_hex(const std::string& s, size_t digits) {
  return s.size() == digits && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The token a response hands the browser.
std::string cookie_token(const Response& r) {
  const std::string* cookie = r.headers.get("Set-Cookie");
  if (cookie == nullptr) return "<no cookie>";
  const std::string prefix = "_csrf=", suffix = "; SameSite=Strict; HttpOnly; Path=/";
  if (!cookie->starts_with(prefix) || !cookie->ends_with(suffix)) return "<bad cookie: " + *cookie + ">";
  return cookie->substr(prefix.size(), cookie->size() - prefix.size() - suffix.size());
}

Request make_request(std::string method, std::string path, const char* cookie, std::string body = "") {
  Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  if (cookie) request.cookies["_csrf"] = cookie;
  request.body = decode_form(body);
  return request;
}

class Dispatcher : public ::testing::Test {
 protected:
  // A token the dispatcher hands a browser that arrives without one.
  std::string fresh_token() const { return cookie_token(dispatch_request(context_, make_request("GET", "/", nullptr))); }

  testing::TempDatabase db_;
  const WebContext context_;
};

TEST_F(Dispatcher, NewBrowserGetsATokenThatIsThenEchoed) {
  Response first = dispatch_request(context_, make_request("GET", "/nowhere", nullptr));
  const std::string token = cookie_token(first);
  EXPECT_TRUE(is_lower_hex(token, 64)) << token;
  EXPECT_EQ(csrf_field(CsrfToken{token}), "<input type=\"hidden\" name=\"_csrf\" value=\"" + token + "\">");

  EXPECT_NE(cookie_token(dispatch_request(context_, make_request("GET", "/", nullptr))), token);
  EXPECT_NE(cookie_token(dispatch_request(context_, make_request("GET", "/", ""))), token);
  Response again = dispatch_request(context_, make_request("GET", "/add", token.c_str()));
  EXPECT_EQ(cookie_token(again), token);
  EXPECT_NE(again.body.find(csrf_field(CsrfToken{token})), std::string::npos);

  // A cookie this instance did not make (planted by a page on another port,
  // or from another instance's secret) is replaced like a missing one.
  const WebContext other_instance;
  const std::string foreign = cookie_token(dispatch_request(other_instance, make_request("GET", "/", nullptr)));
  for (const std::string& planted : {random_hex_token(CSRF_TOKEN_BYTES), foreign, token.substr(0, 32) + foreign.substr(32),
                                     std::string("\"><b>"), std::string(64, '0')}) {
    const Response answer = dispatch_request(context_, make_request("GET", "/add", planted.c_str()));
    const std::string replaced = cookie_token(answer);
    EXPECT_NE(replaced, planted);
    EXPECT_NE(replaced, token);
    EXPECT_TRUE(is_own_csrf_token(context_.csrf_secret, replaced)) << replaced;
    EXPECT_NE(answer.body.find("<input type=\"hidden\" name=\"_csrf\" value=\"" + replaced + "\">"),
              std::string::npos);
  }
  EXPECT_TRUE(is_own_csrf_token(context_.csrf_secret, token));
  EXPECT_FALSE(is_own_csrf_token(other_instance.csrf_secret, token));
}

// The bookmarklet's window comes from another site without the cookie; its
// answer must not hand the browser a new token, which would replace the one
// in the forms of the person's open tabs.
TEST_F(Dispatcher, BookmarkAnswerWithoutACookieSetsNone) {
  const std::string token = fresh_token();
  EXPECT_EQ(cookie_token(dispatch_request(context_, make_request("GET", "/bookmark", nullptr))), "<no cookie>");
  EXPECT_EQ(cookie_token(dispatch_request(context_, make_request("GET", "/bookmark", "abc"))), "<no cookie>");
  EXPECT_EQ(cookie_token(dispatch_request(context_, make_request("GET", "/bookmark", token.c_str()))), token);
  EXPECT_NE(cookie_token(dispatch_request(context_, make_request("GET", "/", nullptr))), "<no cookie>");
}

TEST_F(Dispatcher, PostNeedsMatchingCookieAndField) {
  const std::string token = fresh_token();
  const std::string other = fresh_token();
  // Cookie and field agree, but the instance never made the token: a page
  // on another port of this host can plant such a cookie.
  const std::string planted = random_hex_token(CSRF_TOKEN_BYTES);
  const std::string spliced = token.substr(0, 32) + other.substr(32);
  struct Case {
    const char* name;
    const char* cookie;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"matching cookie and field reach the routes", token.c_str(), "_csrf=" + token + "&x=1", 404},
      {"first field value counts", token.c_str(), "_csrf=" + token + "&_csrf=" + other, 404},
      {"field from another token", token.c_str(), "_csrf=" + other, 403},
      {"field but no cookie", nullptr, "_csrf=" + token, 403},
      {"field but empty cookie", "", "_csrf=" + token, 403},
      {"cookie but no field", token.c_str(), "x=1", 403},
      {"cookie but empty field", token.c_str(), "_csrf=", 403},
      {"later field value does not count", token.c_str(), "_csrf=" + other + "&_csrf=" + token, 403},
      {"truncated field", token.c_str(), "_csrf=" + token.substr(0, 63), 403},
      {"non-ASCII on both sides", "caf\u00e9", "_csrf=caf%C3%A9", 403},
      {"planted token in cookie and field", planted.c_str(), "_csrf=" + planted, 403},
      {"nonce of one token with the MAC of another", spliced.c_str(), "_csrf=" + spliced, 403},
      {"upper-case digits of a good token", upper(token).c_str(), "_csrf=" + upper(token), 403},
  };
  for (const Case& c : cases) {
    Response r = dispatch_request(context_, make_request("POST", "/nowhere", c.cookie, c.body));
    EXPECT_EQ(r.status, c.status) << c.name;
    const char* heading = c.status == 403 ? CSRF_FAILURE : "<h1>404</h1>";
    EXPECT_NE(r.body.find(heading), std::string::npos) << c.name;
    EXPECT_NE(r.body.find("<a href=\"/about\">about</a>"), std::string::npos) << c.name;
  }
}

TEST_F(Dispatcher, HeadersFollowTheHandlersOwnInOrder) {
  Response page = dispatch_request(context_, make_request("GET", "/pages/", nullptr));
  EXPECT_EQ(page.status, 404);
  const std::string token = cookie_token(page);
  const std::vector<Headers::Entry> html_headers = {
      {"Set-Cookie", "_csrf=" + token + "; SameSite=Strict; HttpOnly; Path=/"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", CSP},
  };
  EXPECT_EQ(std::vector<Headers::Entry>(page.headers.begin(), page.headers.end()), html_headers);

  Headers own;
  own.set("Access-Control-Allow-Origin", "*");
  struct Case {
    const char* name;
    Response response;
    std::vector<std::string> names;
  };
  Case cases[] = {
      {"redirect counts as HTML", redirect("/pages"),
       {"Location", "Set-Cookie", "X-Frame-Options", "X-Content-Type-Options",
        "Content-Security-Policy"}},
      {"text", text_response("ok", 200, own),
       {"Access-Control-Allow-Origin", "Set-Cookie", "X-Frame-Options", "X-Content-Type-Options"}},
      {"json", json_response(ordered_json::array()),
       {"Set-Cookie", "X-Frame-Options", "X-Content-Type-Options"}},
  };
  for (Case& c : cases) {
    add_security_headers(c.response, "tok");
    std::vector<std::string> names;
    for (const auto& [name, value] : c.response.headers) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.name;
    EXPECT_EQ(*c.response.headers.get("Set-Cookie"), "_csrf=tok; SameSite=Strict; HttpOnly; Path=/");
  }
}

// The HTTP thread and the mesh threads dispatch at the same time: the forms
// of each answer carry the token of its own request.
TEST_F(Dispatcher, EachAnswerCarriesItsOwnRequestsToken) {
  const std::string browser = fresh_token(), peer = fresh_token();
  const auto form_token_of = [&](const std::string& token) {
    const Response r = dispatch_request(context_, make_request("GET", "/add", token.c_str()));
    return r.body.find(csrf_field(CsrfToken{token})) != std::string::npos;
  };
  bool peer_ok = true;
  std::thread mesh([&] {
    for (int i = 0; i < 50; ++i) peer_ok = form_token_of(peer) && peer_ok;
  });
  bool browser_ok = true;
  for (int i = 0; i < 50; ++i) browser_ok = form_token_of(browser) && browser_ok;
  mesh.join();
  EXPECT_TRUE(peer_ok);
  EXPECT_TRUE(browser_ok);
}

// A page on another port of this host is same-site and may know the token
// (cookies are not kept apart by port), so the browser's own word on where
// a POST comes from decides too; requests without it (mesh peers, tools)
// rely on the token alone.
TEST_F(Dispatcher, PostFromAnotherOriginIsRefused) {
  const std::string token = fresh_token();
  struct Case {
    std::optional<std::string> origin, fetch_site;
    std::string host;
    int status;
  };
  using O = std::optional<std::string>;
  const Case cases[] = {
      {O(), O(), "127.0.0.1:8080", 404},
      {"http://127.0.0.1:8080", O(), "127.0.0.1:8080", 404},
      {"http://127.0.0.1:8080", "same-origin", "127.0.0.1:8080", 404},
      {"HTTP://LocalHost:8080", "same-origin", "localhost:8080", 404},
      {"http://localhost", O(), "localhost:80", 404},
      {O(), "none", "localhost:8080", 404},
      // What a browser sends for a form on a page whose referrer policy is
      // no-referrer, as every page here has.
      {"null", "same-origin", "127.0.0.1:8080", 404},
      {"null", O(), "127.0.0.1:8080", 403},
      {"null", "cross-site", "127.0.0.1:8080", 403},
      {"http://127.0.0.1:9999", O(), "127.0.0.1:8080", 403},
      {"http://127.0.0.1:9999", "same-site", "127.0.0.1:8080", 403},
      {"http://localhost:8080", O(), "127.0.0.1:8080", 403},
      {"https://127.0.0.1:8080", O(), "127.0.0.1:8080", 403},
      {"http://127.0.0.1:8080.evil.example", O(), "127.0.0.1:8080", 403},
      {"http://127.0.0.1", O(), "127.0.0.1:8080", 403},
      {"http://", O(), "", 403},
      {"", O(), "127.0.0.1:8080", 403},
      {O(), "same-site", "127.0.0.1:8080", 403},
      {O(), "cross-site", "127.0.0.1:8080", 403},
      {"http://127.0.0.1:8080", "cross-site", "127.0.0.1:8080", 403},
      {O(), "Same-Origin", "127.0.0.1:8080", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(no origin)") + " " + c.fetch_site.value_or("(no fetch site)") + " " + c.host);
    Request request = make_request("POST", "/nowhere", token.c_str(), "_csrf=" + token);
    request.origin = c.origin;
    request.fetch_site = c.fetch_site;
    request.gateway_host = c.host;
    const Response r = dispatch_request(context_, request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.status == 403 ? CSRF_FAILURE : "<h1>404</h1>"), std::string::npos);
  }
}

TEST(SecureToken, RandomHexAndComparison) {
  const std::string a = random_hex_token(32), b = random_hex_token(32);
  EXPECT_TRUE(is_lower_hex(a, 64));
  EXPECT_TRUE(is_lower_hex(random_hex_token(16), 32));
  EXPECT_NE(a, b);

  const std::tuple<std::string, std::string, bool> cases[] = {
      {a, a, true},
      {a, b, false},
      {a, a.substr(0, 63), false},
      {"abc", "abd", false},
      {"caf\u00e9", "caf\u00e9", false},
      {"\x80", "\x80", false},
  };
  for (const auto& [x, y, equal] : cases) EXPECT_EQ(tokens_equal(x, y), equal) << x << " " << y;
}

}  // namespace
}  // namespace moorlet
