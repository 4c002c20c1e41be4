// Route matching, run on a small table of probe handlers that report what
// they were given, so every kind of row is exercised before the real pages
// exist.
#include <gtest/gtest.h>

#include "support/temp_database.h"
#include "web/kit/responses.h"
#include "web/kit/route_table.h"

namespace moorlet {
namespace {

// Checks how a request path becomes a handler call. extract_id is tested alone first; then
// PROBE_ROUTES, a table of small handlers wrapped by call<>, is run through run_routes with a
// made-up context and token. Each probe writes its arguments into a plain-text answer, so a wrong
// row, a wrong form or a swapped argument shows up in the body. Failed matches come back as HTML
// error pages, which is how the last test tells the two kinds of answer apart.
TEST(ExtractId, Table) {
  // The whole rest of the path must be one signed decimal that fits in 64 bits. Nothing is decoded
  // or trimmed, so "%35" is refused although it encodes the digit 5, and " 5" is refused although
  // form integers may have spaces around them.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"/edit/5", 5},
      {"/edit/-3", -3},
      {"/edit/+7", 7},
      {"/edit/007", 7},
      {"/edit/9223372036854775807", INT64_MAX},
      {"/edit/-9223372036854775808", INT64_MIN},
      {"/edit/9223372036854775808", std::nullopt},
      {"/edit/-9223372036854775809", std::nullopt},
      {"/edit/123456789012345678901234567890", std::nullopt},
      {"/edit/", std::nullopt},
      {"/edit/abc", std::nullopt},
      {"/edit/5/", std::nullopt},
      {"/edit/5x", std::nullopt},
      {"/edit/%35", std::nullopt},
      {"/edit/ 5", std::nullopt},
      {"/edit/-", std::nullopt},
      {"/edit/+-5", std::nullopt},
      {"/edit/1e3", std::nullopt},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(extract_id(path, "/edit/"), id) << path;
}

// A missing field reads as empty text, so a probe called without x answers "form " with nothing
// after it.
Response probe_form(const FormValues& form) { return text_response("form " + form.first_or("x")); }
Response probe_nothing() { return text_response("nothing"); }
Response probe_id(int64_t id) { return text_response("id " + std::to_string(id)); }
Response probe_id_form(int64_t id, const FormValues& form) {
  return text_response("id " + std::to_string(id) + " form " + form.first_or("x"));
}
Response probe_name(const std::string& name, const FormValues& form) {
  return text_response("name " + name + " form " + form.first_or("x"));
}
// Handlers that ask for the context get the one run_routes was given.
Response probe_context_form(const WebContext& context, const FormValues& form) {
  return text_response("port " + std::to_string(context.http_port) + " form " + form.first_or("x"));
}
Response probe_context_id(const WebContext& context, int64_t id) {
  return text_response("port " + std::to_string(context.http_port) + " id " + std::to_string(id));
}
// Handlers that ask for the request's CSRF token get the one run_routes was
// given, with or without the context.
Response probe_token(const CsrfToken& csrf, const FormValues& form) {
  return text_response("token " + csrf.value + " form " + form.first_or("x"));
}
Response probe_context_token_id(const WebContext& context, const CsrfToken& csrf, int64_t id) {
  return text_response("port " + std::to_string(context.http_port) + " token " + csrf.value + " id " +
                       std::to_string(id));
}
// Lets a POST through only when its body says so.
std::optional<Response> probe_guard(const RouteArgs& args) {
  // An empty result lets run_routes go on to the rows below; a response ends the search there.
  if (args.request.body.contains("pass")) return std::nullopt;
  return text_response("blocked", 403);
}

// Order matters. The guard has to stand before the other POST rows, since a row above it would
// answer without being checked. The GET rows above it are not affected, because the method must
// match too.
const Route PROBE_ROUTES[] = {
    {"GET", Match::EQUALS, "/", call<probe_form>},
    {"GET", Match::EQUALS, "/tags", call<probe_nothing>},
    {"GET", Match::NAME, "/tags/", call<probe_name>},
    {"GET", Match::ID, "/edit/", call<probe_id>},
    // The first matching row decides, even when it then answers 400.
    {"GET", Match::ID, "/a/b/", call<probe_id>},
    {"GET", Match::EQUALS, "/a/b/c", call<probe_nothing>},
    {"GET", Match::EQUALS, "/port", call<probe_context_form>},
    {"GET", Match::ID, "/port/", call<probe_context_id>},
    {"GET", Match::EQUALS, "/token", call<probe_token>},
    {"GET", Match::ID, "/token/", call<probe_context_token_id>},
    {"POST", Match::ANY_PATH, "", probe_guard},
    {"POST", Match::EQUALS, "/", call<probe_form>},
    {"POST", Match::ID, "/edit/", call<probe_id_form>},
};

class RouteTable : public ::testing::Test {
 protected:
  // Runs one request through the probe table. Query and body are decoded here into separate forms,
  // while the path is passed on raw, so any decoding of a name in it is the work of run_routes.
  Response run(std::string method, std::string path, std::string_view query = "",
               std::string_view body = "") {
    Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = decode_form(query);
    request.body = decode_form(body);
    WebContext context;
    // A recognisable port, so that an answer containing 8093 proves the handler received this
    // context and not a default one.
    context.http_port = 8093;
    return run_routes(PROBE_ROUTES, context, CsrfToken{"tk"}, request);
  }
  testing::TempDatabase db_;  // the 400 and 404 pages read the layout settings
};

TEST_F(RouteTable, MatchesInOrderAndPassesArguments) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    int status;
    const char* answer;  // the probe's text, or the error page's heading
  };
  // GET handlers receive the query and POST handlers the body, as the two "/" rows with different
  // x values show. A name is percent-decoded but keeps its "+", and a broken byte becomes U+FFFD.
  // For POST /edit/x the guard runs first: without "pass" the answer is 403, and with it the bad
  // id gives 400. HEAD and lower-case "get" match no row.
  const Case cases[] = {
      {"GET", "/", "x=1", "x=2", 200, "form 1"},
      {"GET", "/tags", "", "", 200, "nothing"},
      {"GET", "/tags/caf%C3%A9", "x=q", "", 200, "name caf\u00e9 form q"},
      {"GET", "/tags/a+b", "", "", 200, "name a+b form "},
      {"GET", "/tags/%ff", "", "", 200, "name \uFFFD form "},
      {"GET", "/tags/", "", "", 400, "<h1>400</h1>"},
      {"GET", "/edit/-3", "", "", 200, "id -3"},
      {"GET", "/edit/abc", "", "", 400, "<h1>400</h1>"},
      {"GET", "/edit/", "", "", 400, "<h1>400</h1>"},
      {"GET", "/edit/5/", "", "", 400, "<h1>400</h1>"},
      {"GET", "/edit/99999999999999999999", "", "", 400, "<h1>400</h1>"},
      {"GET", "/edit", "", "", 404, "<h1>404</h1>"},
      {"GET", "/a/b/c", "", "", 400, "<h1>400</h1>"},
      {"GET", "/port", "x=1", "", 200, "port 8093 form 1"},
      {"GET", "/port/4", "", "", 200, "port 8093 id 4"},
      {"GET", "/token", "x=1", "", 200, "token tk form 1"},
      {"GET", "/token/7", "", "", 200, "port 8093 token tk id 7"},
      {"GET", "//", "", "", 404, "<h1>404</h1>"},
      {"HEAD", "/", "", "", 404, "<h1>404</h1>"},
      {"get", "/", "", "", 404, "<h1>404</h1>"},
      {"POST", "/", "x=1", "x=2&pass=1", 200, "form 2"},
      {"POST", "/edit/9", "", "x=3&pass=1", 200, "id 9 form 3"},
      {"POST", "/edit/x", "", "pass=1", 400, "<h1>400</h1>"},
      {"POST", "/edit/x", "", "", 403, "blocked"},
      {"POST", "/", "", "", 403, "blocked"},
      {"POST", "/tags", "", "pass=1", 404, "<h1>404</h1>"},
  };
  for (const Case& c : cases) {
    Response r = run(c.method, c.path, c.query, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // Probes and the guard answer in plain text and are compared whole. An error page is wrapped
    // in the layout, so only its heading is looked for.
    if (r.content_type == "text/plain") {
      EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path;
    } else {
      EXPECT_NE(r.body.find(c.answer), std::string::npos) << c.method << " " << c.path;
    }
  }
}

}  // namespace
}  // namespace moorlet
