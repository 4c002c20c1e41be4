// The bookmark token never reaches the console: the logged request line of a
// "/bookmark" request shows "***" in its place.
#include "http/request_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/connection_handler.h"
#include "http/http_head.h"

namespace moorlet {
namespace {

TEST(RequestLog, MasksTheBookmarkTokenOnly) {
  struct {
    const char* line;
    const char* logged;
  } cases[] = {
      {"GET /bookmark?token=0123abcd&url=https%3A%2F%2Fa.example%2F HTTP/1.1",
       "GET /bookmark?token=***&url=https%3A%2F%2Fa.example%2F HTTP/1.1"},
      {"GET /bookmark?url=x&token=s1&token=s2 HTTP/1.1",
       "GET /bookmark?url=x&token=***&token=*** HTTP/1.1"},
      // Names are read as the form decoder reads them.
      {"GET /bookmark?%74oken=s&to+ken=kept HTTP/1.1",
       "GET /bookmark?%74oken=***&to+ken=kept HTTP/1.1"},
      {"GET /bookmark;p?token=s HTTP/1.1", "GET /bookmark;p?token=*** HTTP/1.1"},
      {"GET http://localhost:8080/bookmark?token=s HTTP/1.1",
       "GET http://localhost:8080/bookmark?token=*** HTTP/1.1"},
      {"GET /bookmark?token=s#frag?token=t HTTP/1.1",
       "GET /bookmark?token=***#frag?token=t HTTP/1.1"},
      {"POST /bookmark?token=s HTTP/1.0", "POST /bookmark?token=*** HTTP/1.0"},
      {"GET /bookmark?token=s", "GET /bookmark?token=***"},
      // Nothing to hide, or not the bookmark endpoint.
      {"GET /bookmark?token=&token HTTP/1.1", "GET /bookmark?token=&token HTTP/1.1"},
      {"GET /bookmark HTTP/1.1", "GET /bookmark HTTP/1.1"},
      {"GET /bookmark#?token=s HTTP/1.1", "GET /bookmark#?token=s HTTP/1.1"},
      {"GET /bookmark/?token=s HTTP/1.1", "GET /bookmark/?token=s HTTP/1.1"},
      {"GET /?token=s HTTP/1.1", "GET /?token=s HTTP/1.1"},
      {"GET /Bookmark?token=s HTTP/1.1", "GET /Bookmark?token=s HTTP/1.1"},
      {"garbage", "garbage"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_request_line(c.line), c.logged) << c.line;
}

// The front end's console lines, for an answered request and for an error
// answer (status line first, then the request line).
TEST(RequestLog, FrontEndLogsTheMaskedLine) {
  std::function<Response(const Request&)> answer;
  std::vector<std::string> console;
  ServerOptions options;
  options.console = [&](const std::string& line) { console.push_back(line); };
  options.errors = [](const std::string&) {};
  ConnectionHandler handler(FrontEnd{[&](const Request& request) { return answer(request); }, nullptr},
                         8080, false, options);
  HeadParse parsed =
      parse_head("GET /bookmark?token=0123abcd&url=x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_EQ(parsed.outcome, HeadParse::Outcome::COMPLETE);

  std::string token_seen;
  answer = [&](const Request& request) {
    token_seen = request.query.first_or("token");
    return Response{};
  };
  handler.forward(parsed.head, "");
  EXPECT_EQ(token_seen, "0123abcd");  // the application still gets it
  answer = [](const Request&) -> Response { throw std::runtime_error("boom"); };
  handler.forward(parsed.head, "");
  EXPECT_EQ(console, (std::vector<std::string>{
                         "[Gateway] GET /bookmark?token=***&url=x HTTP/1.1", "[Gateway] 502",
                         "[Gateway] GET /bookmark?token=***&url=x HTTP/1.1"}));
}

}  // namespace
}  // namespace moorlet
