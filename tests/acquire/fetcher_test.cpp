// The fetcher against real HTTP servers in a private network namespace pair:
// redirects, refusals, encodings, size and time limits, and the guard holding
// for the connection actually made.
#include "acquire/fetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string_view>
#include <thread>

#include "acquire/http_client.h"
#include "base/errors.h"
#include "fetch_lab.h"
#include "netns_fixture.h"
#include "support/compressed.h"

namespace moorlet {
namespace {

using testing::EnterNetns;
using testing::LabSuite;
using testing::FixtureRequest;
using testing::FixtureServer;
using testing::NetnsLab;
using testing::Reply;
using testing::SITE_A;
using testing::SITE_B;
using testing::http_reply;
using testing::raw_reply;
using testing::compressed;
using testing::redirect_reply;

// Drives fetch_page, fetch_page_with and http_get over real sockets and checks both ends of the
// exchange. Each test maps "site path" keys to canned replies, starts them with serve() and
// fetches from the lab's client side. It then compares the page or the error, often together with
// the server's request log, which shows how far a fetch got. The server object must stay in scope
// for as long as the test fetches. outcome() turns errors into strings so that tables can hold
// both kind and message, and NoTlsOn443 adds a listener that the scripted server does not offer.
const std::string A = std::string("http://") + SITE_A;
const std::string B = std::string("http://") + SITE_B;

// Title and body go in unescaped, so tests can put markup or raw bytes of any character set into
// either.
std::string page(const std::string& title, const std::string& body = "") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The error a fetch ends with, as "Kind: message", or "ok".
template <typename Fetch>
std::string outcome(Fetch fetch) {
  // An exception of a kind not caught below leaves this function and fails the test, so an
  // unexpected error is not mistaken for an outcome.
  try {
    fetch();
    return "ok";
  } catch (const InvalidValue& e) {
    return std::string("InvalidValue: ") + e.what();
  } catch (const PermissionFailure& e) {
    return std::string("PermissionFailure: ") + e.what();
  } catch (const HttpError& e) {
    // The status comes from the error object and stands before the message, so a 404 reads
    // "HttpError 404: 404 Client Error: ..." and both places are checked.
    return "HttpError " + std::to_string(e.status()) + ": " + e.what();
  } catch (const ConnectionFailure& e) {
    return std::string("ConnectionFailure: ") + e.what();
  }
}

// Adds nothing to LabSuite but the suite's name. The inherited hooks build one lab for all its
// tests and skip them when there is none.
class FetcherTest : public LabSuite {};

TEST_F(FetcherTest, FetchesAPageWithOnlyTheUserAgentSet) {
  auto server = serve({{std::string(SITE_A) + " /dir/page",
                        fixed(http_reply("200 OK",
                                         "<title>Fixture</title><meta name=description content='A fixture page'>"
                                         "<p>Hello</p><a href=sibling>Sibling</a><a href=/other>Other</a>",
                                         {"Content-Type: text/html; charset=utf-8"}))}});
  // Takes the result apart by position, so adding, removing or reordering a member of FetchedPage
  // affects this line.
  auto [title, body, links, description, kind, without_text] = fetch_page(A + "/dir/page");
  EXPECT_EQ(title, "Fixture");
  // The body text starts with the title and includes the words of the links.
  EXPECT_EQ(body, "Fixture Hello Sibling Other");
  EXPECT_EQ(description, "A fixture page");
  EXPECT_EQ(links, (std::vector<PageLink>{{A + "/dir/sibling", "Sibling"}, {A + "/other", "Other"}}));

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& headers = requests[0].headers;
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(headers.at("user-agent"), "Moorlet/1.0");
  EXPECT_EQ(headers.at("host"), SITE_A);
  // Only gzip's presence is checked, so other encodings may stand in the header beside it.
  EXPECT_NE(headers.at("accept-encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(headers.count("cookie"), 0u);
  EXPECT_EQ(headers.count("referer"), 0u);
}

TEST_F(FetcherTest, FollowsEveryRedirectKindAcrossSites) {
  // Five redirects, each of a different kind, the second to another site,
  // then the page: exactly the number the fetcher follows.
  auto server = serve({
      {std::string(SITE_A) + " /start",
       fixed(http_reply("302 Found", "", {"Location: next", "Set-Cookie: session=1"}))},
      {std::string(SITE_A) + " /next", fixed(redirect_reply(301, "//" + std::string(SITE_B) + "/b1"))},
      {std::string(SITE_B) + " /b1", fixed(redirect_reply(307, "/b2?x=%C3%A9 y"))},
      {std::string(SITE_B) + " /b2?x=%C3%A9%20y", fixed(redirect_reply(308, B + "/b3"))},
      {std::string(SITE_B) + " /b3", fixed(redirect_reply(303, "./final#frag"))},
      {std::string(SITE_B) + " /final",
       fixed(http_reply("200 OK", page("Final", "<a href=/about>About</a><a href=" + A + "/a>A</a>")))},
  });
  // The Location values cover the forms a site may send: a bare name, "//host/path", an absolute
  // path, a full URL and "./". The space in "/b2?x=%C3%A9 y" must become %20 while the escapes
  // already there stay as they are, or the route would not match. The fragment "#frag" is not
  // sent.
  FetchedPage result = fetch_page(A + "/start");
  // Reached on SITE_B, the page also links to SITE_A, where the fetch began. That link must be
  // missing below, because it now points to another site.
  EXPECT_EQ(result.title, "Final");
  // Links are judged against the page finally reached.
  EXPECT_EQ(result.links, (std::vector<PageLink>{{B + "/about", "About"}}));
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 6u);
  // The first reply set a cookie; none of the later requests may carry it, on either site.
  for (const auto& r : requests) EXPECT_EQ(r.headers.count("cookie"), 0u) << r.path;
  EXPECT_EQ(requests[5].path, "/final");
}

TEST_F(FetcherTest, StopsFollowingAfterFiveRedirectsOrAnEmptyLocation) {
  std::map<std::string, FixtureServer::Handler> routes;
  // Eight routes are more than a fetch may reach, so a fetcher that followed too far would find
  // /loop/6 and return the wrong title instead of failing for lack of a route.
  for (int i = 0; i < 8; ++i) {
    routes[std::string(SITE_A) + " /loop/" + std::to_string(i)] =
        fixed(redirect_reply(302, "/loop/" + std::to_string(i + 1), page("loop " + std::to_string(i))));
  }
  routes[std::string(SITE_A) + " /empty"] =
      fixed(http_reply("302 Found", page("Moved"), {"Location: "}));
  auto server = serve(routes);
  // The sixth response is still a redirect; its own body is the page.
  EXPECT_EQ(fetch_page(A + "/loop/0").title, "loop 5");
  EXPECT_EQ(server->requests().size(), 6u);
  // An empty Location is not followed: the 302's own body is the page, and the request count rises
  // by one only, from 6 to 7.
  EXPECT_EQ(fetch_page(A + "/empty").title, "Moved");
  EXPECT_EQ(server->requests().size(), 7u);
}

TEST_F(FetcherTest, ReportsRefusalsAndFailuresAsTheirKind) {
  auto server = serve({
      {std::string(SITE_A) + " /forbidden", fixed(http_reply("403 Forbidden", page("Welcome")))},
      {std::string(SITE_A) + " /challenge",
       fixed(http_reply("200 OK", page("Just a moment...", "Checking your browser. CloudFlare")))},
      {std::string(SITE_A) + " /to-forbidden", fixed(redirect_reply(302, "/forbidden"))},
      {std::string(SITE_A) + " /error", fixed(http_reply("503 Service Unavailable", "down"))},
      {std::string(SITE_A) + " /to-loopback", fixed(redirect_reply(302, "http://127.0.0.1:8080/admin"))},
      {std::string(SITE_A) + " /to-private", fixed(redirect_reply(301, "http://10.1.2.3/"))},
      {std::string(SITE_A) + " /to-ipv6-loopback", fixed(redirect_reply(301, "http://[::1]/"))},
      {std::string(SITE_A) + " /to-ftp", fixed(redirect_reply(302, "ftp://203.0.113.2/file"))},
      {std::string(SITE_A) + " /to-bad-port", fixed(redirect_reply(302, "http://203.0.113.2:99999/"))},
      {std::string(SITE_A) + " /garbage", fixed(raw_reply("this is not HTTP\r\n\r\n"))},
  });
  // One row per refused fetch. The request count tells when the refusal came: for a redirect to a
  // blocked address it is 1, so only the redirect itself was fetched. A 403 as the first answer is
  // a PermissionFailure, but the same page reached through a redirect is an HttpError with 2
  // requests. The /challenge row answers 200 and is refused for its content.
  struct {
    std::string path, expected;
    std::size_t requests;  // requests the server saw for this fetch
  } cases[] = {
      {"/forbidden", "PermissionFailure: Site blocks automated access: 403", 1},
      {"/challenge", "PermissionFailure: Site blocks automated access: 200", 1},
      {"/to-forbidden", "HttpError 403: 403 Client Error: Forbidden for url: " + A + "/forbidden", 2},
      {"/missing", "HttpError 404: 404 Client Error: Not Found for url: " + A + "/missing", 1},
      {"/error", "HttpError 503: 503 Server Error: Service Unavailable for url: " + A + "/error", 1},
      {"/to-loopback", "InvalidValue: URL resolves to blocked address: 127.0.0.1", 1},
      {"/to-private", "InvalidValue: URL resolves to blocked address: 10.1.2.3", 1},
      {"/to-ipv6-loopback", "InvalidValue: URL resolves to blocked address: ::1", 1},
      {"/to-ftp",
       "InvalidValue: Unsupported URL scheme (only http and https can be fetched): ftp://203.0.113.2/file", 1},
      {"/to-bad-port", "InvalidValue: Invalid port \"99999\" in URL: http://203.0.113.2:99999/", 1},
  };
  for (const auto& c : cases) {
    // One server serves all rows and its log keeps growing, so each row is judged by the
    // difference.
    std::size_t before = server->requests().size();
    EXPECT_EQ(outcome([&] { fetch_page(A + c.path); }), c.expected) << c.path;
    EXPECT_EQ(server->requests().size() - before, c.requests) << c.path;
  }
  // rfind with position 0 can match only at the start, so this checks the kind of error and leaves
  // the rest of the message open.
  EXPECT_EQ(outcome([&] { fetch_page(A + "/garbage"); }).rfind("ConnectionFailure: ", 0), 0u);
  // Nothing listens on port 81.
  EXPECT_EQ(outcome([&] { fetch_page(A + ":81/"); }).rfind("ConnectionFailure: ", 0), 0u);
}

// Port 443 of SITE_B held by something that speaks no TLS: it sends plain
// HTTP the moment a connection opens, as a site whose HTTPS port was never
// set up does.
class NoTlsOn443 {
 public:
  // Returns only once the thread has reported whether it is listening, so a fetch made afterwards
  // cannot come too early. The thread uses the lab reference only before it reports.
  explicit NoTlsOn443(const NetnsLab& lab) {
    std::promise<bool> ready;
    std::future<bool> listening = ready.get_future();
    thread_ = std::thread([this, &lab, &ready] {
      // A network namespace belongs to the thread, so the test's own thread stays on the client
      // side. This must come before socket(), because a socket stays in the namespace it was
      // created in.
      EnterNetns in_server(lab.server_fd());
      testing::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(443);
      inet_pton(AF_INET, SITE_B, &sa.sin_addr);
      // A failed bind or listen is not thrown from this thread; it travels through the promise and
      // comes out of listening().
      const bool ok = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                      ::listen(fd.get(), 4) == 0;
      ready.set_value(ok);
      // If the port could not be taken, the loop is skipped and the thread ends, ready to be
      // joined.
      while (ok && !stop_) {
        // Waiting at most 50 ms at a time lets the loop notice stop_ soon; a plain accept would
        // block until someone connected.
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        testing::Fd client(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Sent without reading the client's request first, so a TLS client finds plain text where
        // the handshake answer should be. MSG_NOSIGNAL turns a connection already closed by the
        // client into an error return instead of a SIGPIPE that would end the test process.
        static constexpr std::string_view ANSWER = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        ::send(client.get(), ANSWER.data(), ANSWER.size(), MSG_NOSIGNAL);
      }
    });
    listening_ = listening.get();
  }
  // The flag must be set before the join, or the loop would not end and the join would wait
  // forever.
  ~NoTlsOn443() {
    stop_ = true;
    thread_.join();
  }
  bool listening() const { return listening_; }

 private:
  // Written by the destroying thread and read by the listening one, hence atomic.
  std::atomic<bool> stop_{false};
  bool listening_ = false;
  // Started in the constructor's body, when stop_ already has its value. It has to be joined
  // before it is destroyed, since destroying a joinable std::thread ends the program.
  std::thread thread_;
};

// Only an https request that never got a TLS session tells that a site
// offers no HTTPS; every other failure to connect stays a plain one.
TEST_F(FetcherTest, TellsASiteWithoutHttpsFromOtherConnectionFailures) {
  auto server = serve({{std::string(SITE_A) + " /to-https",
                        fixed(redirect_reply(302, "https://" + std::string(SITE_A) + "/page"))}});
  NoTlsOn443 no_tls(*lab_);
  // Without the listener the SITE_B row would meet a closed port, just like the SITE_A row, and
  // would still expect true; the answer without TLS would go untested.
  ASSERT_TRUE(no_tls.listening());
  struct {
    std::string url;
    bool https_unavailable;
  } cases[] = {
      {"https://" + std::string(SITE_A) + "/", true},  // nothing listens on 443
      {"https://" + std::string(SITE_B) + "/", true},  // no TLS where it should be
      {A + "/to-https", false},  // a redirect's target says nothing of the site asked for
      {A + ":81/", false},
  };
  for (const auto& c : cases) {
    try {
      fetch_page(c.url);
      ADD_FAILURE() << c.url << " was fetched";
    } catch (const ConnectionFailure& e) {
      // Both kinds arrive as ConnectionFailure, so one handler serves all rows and the cast tells
      // whether the more specific HttpsUnavailable was thrown.
      EXPECT_EQ(dynamic_cast<const HttpsUnavailable*>(&e) != nullptr, c.https_unavailable)
          << c.url << ": " << e.what();
    }
  }
}

TEST_F(FetcherTest, DecodesContentEncodingsAndCharacterSets) {
  // The 2,000 spaces make the page longer but must not show: the expected body ends right after
  // the last word.
  std::string html = page("Caf\xC3\xA9", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" + std::string(2000, ' '));
  auto server = serve({
      {std::string(SITE_A) + " /gzip",
       fixed(http_reply("200 OK", compressed(html, 31), {"Content-Encoding: gzip", "Content-Type: text/html"}))},
      {std::string(SITE_A) + " /deflate",
       fixed(http_reply("200 OK", compressed(html, 15), {"Content-Encoding: deflate"}))},
      {std::string(SITE_A) + " /cp1252",
       fixed(http_reply("200 OK", page("\x93Smart\x94 quotes \x80", "caf\xE9"),
                        {"Content-Type: text/html; charset=windows-1252"}))},
      {std::string(SITE_A) + " /sjis",
       fixed(http_reply("200 OK",
                        "<html><head><meta http-equiv='Content-Type' content='text/html; charset=Shift_JIS'>"
                        "<title>\x93\xFA\x96\x7B\x8C\xEA</title></head></html>",
                        {"Content-Type: text/html"}))},
      {std::string(SITE_A) + " /undeclared", fixed(http_reply("200 OK", page("bad \xFF byte")))},
  });
  EXPECT_EQ(fetch_page(A + "/gzip").title, "Caf\xC3\xA9");
  EXPECT_EQ(fetch_page(A + "/gzip").body, "Caf\xC3\xA9 Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9");
  EXPECT_EQ(fetch_page(A + "/deflate").title, "Caf\xC3\xA9");
  FetchedPage cp = fetch_page(A + "/cp1252");
  // In windows-1252 the bytes 0x93, 0x94 and 0x80 are the curly quotes and the euro sign. In
  // ISO-8859-1 they would be control characters, so the result shows which table was used.
  EXPECT_EQ(cp.title, "\xE2\x80\x9CSmart\xE2\x80\x9D quotes \xE2\x82\xAC");
  EXPECT_EQ(cp.body, cp.title + " caf\xC3\xA9");
  // The header names no character set here, so Shift_JIS can only come from the page's meta
  // element.
  EXPECT_EQ(fetch_page(A + "/sjis").title, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  // With nothing declared, a byte that is not valid UTF-8 becomes U+FFFD and the text around it is
  // kept.
  EXPECT_EQ(fetch_page(A + "/undeclared").title, "bad \xEF\xBF\xBD byte");
}

TEST_F(FetcherTest, RefusesBodiesOverSixteenMebibytes) {
  const std::size_t LIMIT = 16u << 20;
  // The title element takes 18 characters, so the whole page is exactly LIMIT bytes.
  std::string exact = "<title>Big</title>" + std::string(LIMIT - 18, 'x');
  std::string over(LIMIT + 1, 'x');
  // With no Content-Length the body ends when the connection closes, so its size shows only while
  // it is being read.
  Reply close_delimited = raw_reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + over);
  auto server = serve({
      {std::string(SITE_A) + " /exact", fixed(http_reply("200 OK", exact))},
      {std::string(SITE_A) + " /declared", fixed(http_reply("200 OK", over))},
      {std::string(SITE_A) + " /undeclared", fixed(close_delimited)},
      // About 17 KB on the wire, 17 MiB decoded.
      {std::string(SITE_A) + " /bomb",
       fixed(http_reply("200 OK", compressed(std::string(LIMIT + (1u << 20), ' '), 31),
                        {"Content-Encoding: gzip"}))},
  });
  // Exactly the limit is fine (checked below the parser, which would take
  // seconds over 16 MiB of text).
  HttpResponse exact_response = http_get(A + "/exact", vet_url_target(A + "/exact", system_resolve));
  EXPECT_EQ(exact_response.body.size(), LIMIT);
  // The limit has to hold for an ordinary reply, for one of unannounced length and for decoded
  // bytes: the gzip reply is tiny on the wire and passes 16 MiB only when unpacked.
  for (const char* path : {"/declared", "/undeclared", "/bomb"}) {
    EXPECT_EQ(outcome([&] { fetch_page(A + path); }),
              "InvalidValue: Page is larger than 16 MiB: " + A + path);
  }
}

TEST_F(FetcherTest, WaitsOutSlowServersWithinTheTimeouts) {
  std::string html = page("Slow", "steady");
  Reply late = http_reply("200 OK", html);
  // Both this delay and the stall below are 1.5 s, which the default limits must let pass.
  late.delay = std::chrono::milliseconds(1500);
  Reply halting = http_reply("200 OK", html);
  halting.stall_at = 40;
  halting.stall = std::chrono::milliseconds(1500);
  // Copied from halting, so it breaks off at the same point but stays silent for 3 s.
  Reply stuck = halting;
  stuck.stall = std::chrono::milliseconds(3000);
  auto server = serve({{std::string(SITE_A) + " /late", fixed(late)},
                       {std::string(SITE_A) + " /halting", fixed(halting)},
                       {std::string(SITE_A) + " /stuck", fixed(stuck)}});
  EXPECT_EQ(fetch_page(A + "/late").title, "Slow");
  EXPECT_EQ(fetch_page(A + "/halting").title, "Slow");

  // The idle limit itself, shortened: a pause longer than it ends the request.
  HttpLimits limits;
  // One second lies below the 3 s stall, so the request ends during the pause, and the "1 s" in
  // the message reflects this value. The test calls http_get itself in order to pass the limits,
  // and therefore vets the address first.
  limits.idle_timeout = std::chrono::milliseconds(1000);
  FetchTarget target = vet_url_target(A + "/stuck", system_resolve);
  EXPECT_EQ(outcome([&] { http_get(A + "/stuck", target, limits); }),
            "ConnectionFailure: Read timed out (no data for 1 s) from " + A + "/stuck");
}

TEST_F(FetcherTest, ConnectsOnlyToTheAddressesTheGuardApproved) {
  auto server = serve({
      {std::string(SITE_A) + " /page", fixed(http_reply("200 OK", page("Pinned")))},
      {std::string(SITE_A) + " /hop", fixed(redirect_reply(302, "/page"))},
  });
  // These names exist only in the test's resolver: the request can reach the
  // server only through the addresses the guard approved.
  Resolver fixed_dns = [](const std::string& host, int) -> std::vector<IpAddress> {
    if (host == "site.test") return {*IpAddress::parse(SITE_A)};
    return {};
  };
  EXPECT_EQ(fetch_page_with("http://site.test/page", fixed_dns).title, "Pinned");
  // The connection goes to the approved address, but the Host header still carries the name from
  // the URL.
  EXPECT_EQ(server->requests().back().headers.at("host"), "site.test");

  // A name that answers differently the second time it is asked: the guard
  // asks again before the redirect and refuses.
  int asked = 0;
  Resolver rebinding = [&asked](const std::string&, int) -> std::vector<IpAddress> {
    // The counter makes the first lookup give SITE_A and each later one 127.0.0.1. The redirect
    // stays on the same host name, yet it is looked up again and refused.
    return {*IpAddress::parse(asked++ == 0 ? SITE_A : "127.0.0.1")};
  };
  std::size_t before = server->requests().size();
  EXPECT_EQ(outcome([&] { fetch_page_with("http://rebind.test/hop", rebinding); }),
            "InvalidValue: URL resolves to blocked address: 127.0.0.1");
  // Only /hop was requested; /page was refused before a connection was made.
  EXPECT_EQ(server->requests().size() - before, 1u);

  // The socket check: a connection to an address outside the approved set is
  // refused before it is made.
  FetchTarget other{SITE_A, 80, {*IpAddress::parse(SITE_B)}};
  // The URL names SITE_A while the approved set holds only SITE_B, so the two disagree on purpose.
  // The unchanged request count afterwards shows that nothing reached the server.
  before = server->requests().size();
  EXPECT_EQ(outcome([&] { http_get(A + "/page", other); }),
            std::string("InvalidValue: URL resolves to blocked address: ") + SITE_A);
  EXPECT_EQ(server->requests().size(), before);
}

}  // namespace
}  // namespace moorlet
