// The site-list client against a real peer stack in this process: what it
// sends, how each kind of answer and each silence becomes a result or a
// failure, and that the link is gone afterwards.
#include "mesh/site_list_client.h"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

#include "base/errors.h"
#include "mesh/mesh_constants.h"
#include "reticulum/bytes.h"
#include "two_stacks.h"

namespace moorlet {
namespace {

using reticulum::Value;
using reticulum::testing::wait_until;

// Shortened waits: a silent peer costs a second, not half a minute.
const SiteListWaits SHORT_WAITS{1.0, 1.0, 1.0};

// The fixture plays the remote peer on the server stack, while the tests call the client on the
// other stack. The peer's request handler records what it is asked in received_ and replies with
// whatever answer_ holds at that moment. A test announces the peer, sets an answer, fetches by
// hex_, and then looks at the result, the recorded requests and the state of the links. The peer's
// callbacks and the test body share links_, received_ and answer_, so each access to them holds
// lock_.
class SiteListClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destination_ = stacks_.server->register_destination(std::make_shared<reticulum::Destination>(
        reticulum::Identity::create(), reticulum::Direction::IN, reticulum::DestinationType::SINGLE, MESH_APP_NAME,
        std::vector<std::string>{MESH_ASPECT}));
    // The links are kept so that peer_links_closed can still read their status after the client
    // has returned.
    destination_->set_link_established_callback([this](std::shared_ptr<reticulum::Link> link) {
      std::lock_guard<std::mutex> guard(lock_);
      links_.push_back(std::move(link));
    });
    // answer_ starts out empty, so a request that comes before answer_with gets no response value.
    destination_->register_request_handler(
        MESH_REQUEST_PATH,
        [this](const std::string&, const Value& data, const reticulum::Bytes&, const reticulum::Bytes&,
               const std::optional<reticulum::Identity>&, double) -> std::optional<Value> {
          std::lock_guard<std::mutex> guard(lock_);
          received_.push_back(data);
          return answer_;
        },
        reticulum::RequestPolicy::ALLOW_ALL);
    hex_ = reticulum::to_hex(destination_->hash());
  }

  // Waits until the client stack knows the path; a fetch started sooner could fail for want of
  // one.
  void announce() {
    stacks_.server->announce(*destination_);
    ASSERT_TRUE(wait_until([&] { return stacks_.client->has_path(destination_->hash()); }));
  }

  void answer_with(std::optional<Value> answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = std::move(answer);
  }

  // The body is JSON as text inside the record, so the client has to parse it a second time. The
  // content type stays the same even when a test passes HTML.
  static Value response(int status, const std::string& body) {
    return Value{{"status", status}, {"content_type", "application/json"}, {"body", body}, {"headers", Value::object()}};
  }

  // True once every link the peer saw has closed.
  bool peer_links_closed() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& link : links_) {
      if (link->status() != reticulum::Link::Status::CLOSED) return false;
    }
    // No links at all counts as not closed, so a wait cannot succeed before the peer has seen a
    // link. links_ is never emptied, so earlier fetches' links must be closed too.
    return !links_.empty();
  }

  testing::TwoStacks stacks_;
  std::shared_ptr<reticulum::Destination> destination_;
  std::string hex_;
  std::mutex lock_;
  std::vector<std::shared_ptr<reticulum::Link>> links_;
  std::vector<Value> received_;
  std::optional<Value> answer_;
};

TEST_F(SiteListClientTest, ReturnsTheListAndSendsAPlainGetRecord) {
  announce();
  answer_with(response(200, R"({"name": "friend", "sites": [{"url": "https://a.example/", "title": "A"}], "all_urls": []})"));
  nlohmann::ordered_json list = fetch_remote_sites(stacks_.client, hex_);
  EXPECT_EQ(list["name"], "friend");
  EXPECT_EQ(list["sites"][0]["url"], "https://a.example/");
  EXPECT_TRUE(list.contains("all_urls"));
  EXPECT_TRUE(wait_until([&] { return peer_links_closed(); }, std::chrono::seconds(5)))
      << "link left open after success";

  // Upper-case digits address the same peer; `since` travels as a one-value list.
  std::string upper = hex_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fetch_remote_sites(stacks_.client, upper, "2024-05-01T10:00:00");
  // Taken only after both fetches: the handler needs this lock to answer, so holding it during a
  // fetch would stall the reply.
  std::lock_guard<std::mutex> guard(lock_);
  ASSERT_EQ(received_.size(), 2u);
  // The whole record is compared, so an extra field fails the test. Without a `since`, the query
  // is an empty object, not one holding an empty text.
  EXPECT_EQ(received_[0], (Value{{"method", "GET"}, {"path", "/api/sites"}, {"query", Value::object()},
                                 {"body", Value::object()}, {"gateway_host", ""}}));
  EXPECT_FALSE(received_[0].contains("cookies"));
  EXPECT_EQ(received_[1]["query"], (Value{{"since", Value::array({"2024-05-01T10:00:00"})}}));
}

TEST_F(SiteListClientTest, RefusalsAndOtherStatusesBecomeTheirFailures) {
  announce();
  struct Case {
    std::optional<Value> answer;
    bool permission;  // else a connection failure
    std::string text;
  };
  const std::vector<Case> cases = {
      {response(403, R"({"error": "sharing disabled"})"), true, "That instance has sharing disabled."},
      {response(404, "<h1>404</h1>"), false, "Remote returned status 404"},
      {response(502, ""), false, "Remote returned status 502"},
      {std::nullopt, false, "Request failed or timed out"},  // the peer's handler failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    answer_with(c.answer);
    // Caught by hand because both the type and the text matter; c.permission says which of the two
    // handlers should have been reached.
    try {
      fetch_remote_sites(stacks_.client, hex_, "", SHORT_WAITS);
      ADD_FAILURE() << "no failure";
    } catch (const PermissionFailure& error) {
      EXPECT_TRUE(c.permission);
      EXPECT_EQ(std::string(error.what()), c.text);
    } catch (const ConnectionFailure& error) {
      EXPECT_FALSE(c.permission);
      EXPECT_EQ(std::string(error.what()), c.text);
    }
    EXPECT_TRUE(wait_until([&] { return peer_links_closed(); }, std::chrono::seconds(5)))
        << "link left open after a failure";
  }

  // Status 200 passes the status check, so the unreadable body is what fails, with a type that
  // neither handler above catches.
  answer_with(response(200, "<html>not json"));
  EXPECT_THROW(fetch_remote_sites(stacks_.client, hex_, "", SHORT_WAITS), InvalidValue);
}

TEST_F(SiteListClientTest, UnreachablePeersFailWithTheirTexts) {
  auto expect_connection_failure = [this](const std::string& hex, const std::string& text) {
    try {
      fetch_remote_sites(stacks_.client, hex, "", SHORT_WAITS);
      ADD_FAILURE() << "no failure for " << hex;
    } catch (const ConnectionFailure& error) {
      EXPECT_EQ(std::string(error.what()), text);
    }
  };
  // Nobody on the mesh has this destination: no path.
  const std::string nobody = reticulum::to_hex(reticulum::Identity::create().hash());
  expect_connection_failure(nobody, "Could not find path to " + nobody);

  // Announced, then the wire goes quiet: the link never comes up.
  announce();
  // Cut only after the announce has arrived: the path is then known, and the fetch gets as far as
  // opening the link.
  stacks_.client_end->cut();
  expect_connection_failure(hex_, "Could not establish link to " + hex_);

  // In turn: not hex, too short, one byte too long, and a valid hash in angle brackets. The
  // expected type differs from the connection failures above, so a malformed address is told apart
  // from an unreachable peer.
  for (const std::string& bad : std::vector<std::string>{"not hex", "0123", hex_ + "00", "<" + hex_ + ">"}) {
    EXPECT_THROW(fetch_remote_sites(stacks_.client, bad, "", SHORT_WAITS), InvalidValue) << bad;
  }
}

// The fetcher the program hands its pages asks over its own stack with its
// own waits; without a stack it reaches nothing.
TEST_F(SiteListClientTest, MeshFetcherUsesItsStackAndWithoutOneNothingIsReached) {
  announce();
  answer_with(response(200, R"({"name": "friend"})"));
  const SiteListFetcher fetch = mesh_site_list_fetcher(stacks_.client, SHORT_WAITS);
  EXPECT_EQ(fetch(hex_, "2024-05-01T10:00:00")["name"], "friend");
  {
    // The inner block releases the lock before the end of the test takes it again; locking a
    // std::mutex twice on one thread is not allowed.
    std::lock_guard<std::mutex> guard(lock_);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0]["query"], (Value{{"since", Value::array({"2024-05-01T10:00:00"})}}));
  }
  // The peer is announced and ready to answer, so the null stack alone accounts for these two
  // failures.
  EXPECT_THROW(mesh_site_list_fetcher(nullptr)(hex_, ""), ConnectionFailure);
  EXPECT_THROW(fetch_remote_sites(nullptr, hex_), ConnectionFailure);
  std::lock_guard<std::mutex> guard(lock_);
  // Still one request, the one from the working fetcher: neither call without a stack reached the
  // peer.
  EXPECT_EQ(received_.size(), 1u);
}

}  // namespace
}  // namespace moorlet
