// Link checks against scripted sites in the namespace lab (real HTTP client,
// real address guard): what each kind of answer comes to, that hostile
// answers cost a check little, and that failures of a fetch read the same
// way as those of a check.
#include "acquire/link_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "acquire/http_client.h"
#include "base/errors.h"
#include "fetch_lab.h"
#include "netns_fixture.h"

namespace moorlet::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string A = std::string("http://") + SITE_A;
// Saved pages are kept under their canonical (https) address; the lab's
// sites speak plain HTTP, so the probe asks for the http twin.
const std::string SAVED = std::string("https://") + SITE_A;

LinkAnswer lab_probe(std::string_view url) {
  std::string address(url);
  if (address.starts_with("https://")) address.erase(4, 1);
  return probe_link_with(address, system_resolve);
}

class LinkCheckTest : public LabSuite {
 protected:
  static std::string route(const std::string& path) { return std::string(SITE_A) + " " + path; }
};

TEST_F(LinkCheckTest, EachAnswerComesToItsOutcome) {
  std::map<std::string, FixtureServer::Handler> routes = {
      {route("/fine"), fixed(http_reply("200 OK", "<title>x</title>"))},
      {route("/no-content"), fixed(http_reply("204 No Content", ""))},
      {route("/old"), fixed(redirect_reply(301, "/new"))},
      {route("/new"), fixed(http_reply("200 OK", "new"))},
      {route("/hop"), fixed(redirect_reply(302, "/old"))},
      // The same canonical URL: only the spelling changes.
      {route("/slash"), fixed(redirect_reply(301, "/slash/"))},
      {route("/slash/"), fixed(http_reply("200 OK", "same"))},
      {route("/to-missing"), fixed(redirect_reply(301, "/missing"))},
      {route("/gone"), fixed(http_reply("410 Gone", ""))},
      {route("/forbidden"), fixed(http_reply("403 Forbidden", "Cloudflare"))},
      {route("/error"), fixed(http_reply("503 Service Unavailable", ""))},
      {route("/to-private"), fixed(redirect_reply(301, "http://10.1.2.3/"))},
      {route("/to-ftp"), fixed(redirect_reply(301, "ftp://203.0.113.2/file"))},
  };
  for (int i = 0; i < 8; ++i) {
    routes[route("/loop/" + std::to_string(i))] = fixed(redirect_reply(302, "/loop/" + std::to_string(i + 1)));
  }
  auto server = serve(routes);
  struct {
    std::string path, outcome;
    int status;
    std::string moved_to_or_reason;  // moved_to for moves, else the reason's beginning
  } cases[] = {
      {"/fine", "fine", 200, ""},
      {"/no-content", "fine", 204, ""},
      {"/old", "moved", 200, SAVED + "/new"},
      {"/hop", "moved", 200, SAVED + "/new"},
      {"/slash", "fine", 200, ""},
      {"/missing", "gone", 404, "The site answered 404."},
      {"/to-missing", "gone", 404, "The site answered 404."},
      {"/gone", "gone", 410, "The site answered 410."},
      // A refusal page is an answer like any other to a check.
      {"/forbidden", "failing", 403, "The site answered 403."},
      {"/error", "failing", 503, "The site answered 503."},
      {"/loop/0", "failing", 302, "More than 5 redirects."},
      {"/to-private", "unreachable", 0, "URL resolves to blocked address: 10.1.2.3"},
      {"/to-ftp", "unreachable", 0, "Unsupported URL scheme"},
      {":81/", "unreachable", 0, "Could not fetch"},
  };
  for (const auto& c : cases) {
    const PageCheck check = check_link(lab_probe, SAVED + c.path);
    EXPECT_EQ(check.outcome, c.outcome) << c.path;
    EXPECT_EQ(check.status, c.status) << c.path;
    if (c.outcome == "moved") {
      EXPECT_EQ(check.moved_to, c.moved_to_or_reason) << c.path;
    } else {
      EXPECT_EQ(check.moved_to, "") << c.path;
      EXPECT_EQ(check.reason.rfind(c.moved_to_or_reason, 0), 0u) << c.path << ": " << check.reason;
    }
  }
  // The guard refused before anything was sent to the private address, and
  // a redirect loop costs six requests, as in the fetcher.
  size_t loop_requests = 0;
  for (const FixtureRequest& r : server->requests()) loop_requests += r.path.starts_with("/loop/");
  EXPECT_EQ(loop_requests, 6u);
}

TEST_F(LinkCheckTest, ReadsOnlyTheHeadersOfHugeOrDrippingBodies) {
  Reply huge = http_reply("200 OK", std::string(64u << 20, 'x'));
  Reply dripping = http_reply("200 OK", std::string(100000, 'x'));
  dripping.stall_at = 200;  // past the headers
  dripping.stall = std::chrono::milliseconds(5000);
  auto server = serve({{route("/huge"), fixed(huge)}, {route("/drip"), fixed(dripping)}});
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(check_link(lab_probe, SAVED + "/huge").outcome, "fine");
  EXPECT_EQ(check_link(lab_probe, SAVED + "/drip").outcome, "fine");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(LinkCheckTest, AWholeRequestIsBoundedInTime) {
  // Headers that stop coming half-way, for longer than the total bound but
  // shorter than the wait for more data.
  Reply stuck = http_reply("200 OK", "late");
  stuck.stall_at = 10;
  stuck.stall = std::chrono::milliseconds(4000);
  auto server = serve({{route("/stuck"), fixed(stuck)}});
  HttpLimits limits;
  limits.headers_only = true;
  limits.total_timeout = std::chrono::milliseconds(1000);
  const Clock::time_point start = Clock::now();
  try {
    http_get(A + "/stuck", vet_url_target(A + "/stuck", system_resolve), limits);
    ADD_FAILURE() << "no time-out";
  } catch (const ConnectionFailure& e) {
    EXPECT_EQ(std::string(e.what()), "Timed out (no answer within 1 s) from " + A + "/stuck");
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
}

TEST(LinkCheckFailures, FetchFailuresReadAsChecksDo) {
  struct {
    std::exception_ptr error;
    std::string outcome;
    int status;
  } cases[] = {
      {std::make_exception_ptr(HttpError(404, "404 Client Error")), "gone", 404},
      {std::make_exception_ptr(HttpError(410, "410 Client Error")), "gone", 410},
      {std::make_exception_ptr(HttpError(500, "500 Server Error")), "failing", 500},
      {std::make_exception_ptr(PermissionFailure("Site blocks automated access: 403")), "failing", 0},
      {std::make_exception_ptr(InvalidValue("Cannot resolve hostname: x.example")), "unreachable", 0},
      {std::make_exception_ptr(ConnectionFailure("Read timed out")), "unreachable", 0},
  };
  for (const auto& c : cases) {
    const PageCheck check = check_from_failure(c.error);
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.status, c.status);
    EXPECT_FALSE(check.reason.empty());
  }
}

}  // namespace
}  // namespace moorlet::testing
