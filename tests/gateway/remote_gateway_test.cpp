// The standalone gateway against a fake remote instance: a second mesh stack
// in this process, joined to the gateway's stack by an in-memory interface,
// with a "moorlet"/"server" destination whose handler decodes each request
// record, notes which identity the link proved, and answers from the test.
// The browser side is a raw HTTP client on the gateway's loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"
#include "base/errors.h"
#include "gateway/gateway_identity.h"
#include "gateway/remote_gateway.h"
#include "http/socket.h"
#include "records/record_values.h"
#include "reticulum/memory_interface.h"
#include "reticulum/mesh.h"
#include "storage/database.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

using reticulum::Identity;
using reticulum::testing::MemoryInterface;
using reticulum::testing::wait_until;
using Lines = std::vector<std::string>;

std::string http_exchange(int port, const std::string& request) {
  return testing::loopback_http_exchange(port, request, 20);
}

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }
std::string body_of(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? "" : raw.substr(end + 4);
}

// A stack without configuration or interfaces of its own.
std::shared_ptr<reticulum::Reticulum> bare_stack() {
  reticulum::ReticulumOptions options;
  options.use_config = false;
  return std::make_shared<reticulum::Reticulum>(options);
}

// What the fake remote instance saw of one request.
struct Seen {
  Request record;
  std::optional<reticulum::Bytes> identity_hash;  // the identity proven on the link
};

// The remote side: an instance's destination with a request handler that
// only identified peers named in `allowed` may call, as a real instance
// allows its owner's gateway past the shared list.
class FakeInstance {
 public:
  using Answer = std::function<std::optional<Response>(const Request&, const reticulum::Bytes& link_id)>;

  FakeInstance(const Identity& identity, const reticulum::Bytes& allowed, Answer answer)
      : answer_(std::move(answer)), stack_(bare_stack()) {
    destination_ = stack_->register_destination(std::make_shared<reticulum::Destination>(
        identity, reticulum::Direction::IN, reticulum::DestinationType::SINGLE, "moorlet",
        std::vector<std::string>{"server"}));
    destination_->set_link_established_callback([this](std::shared_ptr<reticulum::Link> link) {
      std::lock_guard<std::mutex> hold(mutex_);
      links_.push_back(std::move(link));
    });
    destination_->register_request_handler(
        "/moorlet",
        [this](const std::string&, const reticulum::Value& data, const reticulum::Bytes&,
               const reticulum::Bytes& link_id, const std::optional<Identity>& remote,
               double) -> std::optional<reticulum::Value> {
          Request record = request_from_value(data);
          {
            std::lock_guard<std::mutex> hold(mutex_);
            seen_.push_back({record, remote ? std::optional(remote->hash()) : std::nullopt});
          }
          std::optional<Response> response = answer_(record, link_id);
          if (!response) return std::nullopt;
          return response_to_value(*response);
        },
        reticulum::RequestPolicy::ALLOW_LIST, {allowed});
  }

  // Joins this instance to `gateway_stack` over a fresh in-memory pair;
  // returns the gateway's end.
  std::shared_ptr<MemoryInterface> join(reticulum::Reticulum& gateway_stack) {
    auto [near, far] = MemoryInterface::pair("to instance", "to gateway");
    gateway_stack.add_interface(near);
    stack_->add_interface(far);
    return near;
  }

  void announce() { stack_->announce(*destination_); }
  const reticulum::Bytes& hash() const { return destination_->hash(); }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  // Closes the links peers opened to this instance, telling them.
  void close_links() {
    std::vector<std::shared_ptr<reticulum::Link>> links;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      links.swap(links_);
    }
    for (const auto& link : links) link->teardown();
  }

 private:
  Answer answer_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<std::shared_ptr<reticulum::Link>> links_;
  std::shared_ptr<reticulum::Destination> destination_;
  // Last, so that it goes first: no handler runs once the rest is gone.
  std::shared_ptr<reticulum::Reticulum> stack_;
};

Response page(const std::string& body) {
  Response response;
  response.body = body;
  return response;
}

class RemoteGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = std::make_unique<FakeInstance>(instance_identity_, gateway_identity_.hash(),
                                               [this](const Request& r, const reticulum::Bytes& id) {
                                                 return answer_(r, id);
                                               });
    connection_ = instance_->join(*gateway_stack_);
  }
  void TearDown() override {
    server_.reset();
    gateway_.reset();
    instance_.reset();
  }

  // A gateway with short waits, printing into console_.
  void make_gateway(RemoteGatewayOptions options = {}) {
    // Short waits, so that a fault fails a test in seconds, not minutes.
    options.port = 0;
    options.path_timeout = 5;
    options.link_timeout = std::min(options.link_timeout, 5.0);
    options.request_timeout = std::min(options.request_timeout, 5.0);
    options.console = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex_);
      console_.push_back(line);
    };
    gateway_ = std::make_unique<RemoteGateway>(state_, gateway_stack_, gateway_identity_, options);
  }

  // Announced, resolved and listening.
  void start(RemoteGatewayOptions options = {}) {
    make_gateway(options);
    instance_->announce();
    ASSERT_TRUE(wait_until([&] { return gateway_stack_->has_path(instance_->hash()); }));
    gateway_->resolve_destination(reticulum::pretty_hash(instance_->hash()).substr(1, 32));
    server_ = gateway_->listen();
    server_->start();
    clear_console();
  }

  std::string get(const std::string& target) {
    return http_exchange(server_->port(), "GET " + target + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
  }

  Lines console() {
    std::lock_guard<std::mutex> hold(mutex_);
    return console_;
  }
  void clear_console() {
    std::lock_guard<std::mutex> hold(mutex_);
    console_.clear();
  }

  Identity gateway_identity_ = Identity::create();
  Identity instance_identity_ = Identity::create();
  std::shared_ptr<reticulum::Reticulum> gateway_stack_ = bare_stack();
  GatewayState state_;
  std::unique_ptr<FakeInstance> instance_;
  std::shared_ptr<MemoryInterface> connection_;  // the gateway's end
  FakeInstance::Answer answer_ = [](const Request& r, const reticulum::Bytes&) {
    return std::optional(page("remote " + r.path));
  };
  std::unique_ptr<RemoteGateway> gateway_;
  std::unique_ptr<HttpServer> server_;
  std::mutex mutex_;
  Lines console_;
};

TEST_F(RemoteGatewayTest, ForwardsRecordsAndPassesAnswersThroughOnOneIdentifiedLink) {
  answer_ = [](const Request& r, const reticulum::Bytes&) {
    Response response;
    if (r.method == "POST") {
      response.status = 302;
      response.headers.set("Location", "/library");
      response.headers.set("Set-Cookie", "_csrf=fresh; Path=/; HttpOnly; SameSite=Strict");
      return std::optional(response);
    }
    response.content_type = "application/json";
    response.body = "{\"caf\xC3\xA9\": 1}";
    return std::optional(response);
  };
  start();

  const std::string body = "_csrf=tok&url=https%3A%2F%2Fexample.org%2F&tags=a+b";
  std::string posted = http_exchange(
      server_->port(), "POST /add?from=bar HTTP/1.0\r\nHost: localhost:8080\r\nCookie: _csrf=tok; theme=dark\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(status_line(posted), "HTTP/1.0 302 Found");
  EXPECT_NE(posted.find("\r\nLocation: /library\r\n"), std::string::npos) << posted;
  EXPECT_NE(posted.find("\r\nSet-Cookie: _csrf=fresh; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos);
  EXPECT_EQ(body_of(posted), "");

  std::string got = http_exchange(server_->port(), "GET /api/sites HTTP/1.0\r\n\r\n");
  EXPECT_EQ(status_line(got), "HTTP/1.0 200 OK");
  EXPECT_NE(got.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << got;
  EXPECT_EQ(body_of(got), "{\"caf\xC3\xA9\": 1}");

  std::vector<Seen> seen = instance_->seen();
  ASSERT_EQ(seen.size(), 2u);
  const Request& post = seen[0].record;
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/add");
  EXPECT_EQ(post.query.first_or("from"), "bar");
  EXPECT_EQ(post.body.first_or("url"), "https://example.org/");
  EXPECT_EQ(post.body.first_or("tags"), "a b");
  EXPECT_EQ(post.body.first_or("_csrf"), "tok");
  EXPECT_EQ(post.cookies, (std::map<std::string, std::string>{{"_csrf", "tok"}, {"theme", "dark"}}));
  EXPECT_EQ(post.gateway_host, "localhost:8080");
  // Without a Host header the record names the gateway's own address.
  EXPECT_EQ(seen[1].record.gateway_host, "localhost:" + std::to_string(server_->port()));
  for (const Seen& s : seen) EXPECT_EQ(s.identity_hash, std::optional(gateway_identity_.hash()));

  EXPECT_EQ(console(), (Lines{"Establishing link...", "Link established",
                              "[Gateway] POST /add?from=bar HTTP/1.0", "[Gateway] GET /api/sites HTTP/1.0"}));
}

TEST_F(RemoteGatewayTest, StartPrintsOnlyTheResolvedLineWhenThePathIsKnown) {
  make_gateway();
  instance_->announce();
  ASSERT_TRUE(wait_until([&] { return gateway_stack_->has_path(instance_->hash()); }));
  const std::string pretty = reticulum::pretty_hash(instance_->hash());
  gateway_->resolve_destination(pretty.substr(1, 32));
  server_ = gateway_->listen();
  const std::string address = "http://localhost:" + std::to_string(server_->port());
  EXPECT_EQ(console(), (Lines{"Resolved destination: " + pretty, "Gateway listening on " + address,
                              "Open " + address + " in your browser"}));
}

TEST_F(RemoteGatewayTest, RequestsAPathWhenNoneIsKnownAndTakesThePrettyForm) {
  make_gateway();
  const std::string pretty = reticulum::pretty_hash(instance_->hash());
  // Upper-case digits between brackets, as a user may paste them.
  std::string typed = pretty;
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  gateway_->resolve_destination(typed);
  EXPECT_EQ(console(), (Lines{"Requesting path to " + pretty + "...", "Resolved destination: " + pretty}));
  server_ = gateway_->listen();
  server_->start();
  EXPECT_EQ(body_of(get("/about")), "remote /about");
}

TEST_F(RemoteGatewayTest, StartFailsOnBadOrUnreachableHashes) {
  RemoteGatewayOptions options;
  options.path_timeout = 0.5;
  options.console = [](const std::string&) {};
  RemoteGateway quick(state_, gateway_stack_, gateway_identity_, options);
  EXPECT_THROW(quick.resolve_destination("not hex at all"), InvalidValue);
  EXPECT_THROW(quick.resolve_destination("0123"), InvalidValue);
  const std::string unknown(32, 'a');
  try {
    quick.resolve_destination(unknown);
    ADD_FAILURE() << "resolved a hash nobody announced";
  } catch (const ConnectionFailure& error) {
    EXPECT_EQ(std::string(error.what()), "Could not find path to <" + unknown + ">");
  }
  EXPECT_THROW(quick.listen(), std::logic_error) << "listening without a resolved destination";
}

TEST_F(RemoteGatewayTest, SilentRemoteTimesOutAndKeepsTheLink) {
  RemoteGatewayOptions options;
  options.request_timeout = 0.5;
  answer_ = [](const Request& r, const reticulum::Bytes&) {
    return r.path == "/slow" ? std::nullopt : std::optional(page("ok"));
  };
  start(options);
  EXPECT_EQ(body_of(get("/")), "ok");
  auto link = state_.link;
  ASSERT_NE(link, nullptr);

  EXPECT_EQ(status_line(get("/slow")), "HTTP/1.0 504 Request to Moorlet server timed out");
  EXPECT_EQ(state_.link, link);
  EXPECT_EQ(body_of(get("/")), "ok");
  EXPECT_EQ(state_.link, link);
  EXPECT_EQ(console(), (Lines{"Establishing link...", "Link established", "[Gateway] GET / HTTP/1.0",
                              "[Gateway] 504", "[Gateway] GET /slow HTTP/1.0", "[Gateway] GET / HTTP/1.0"}));
}

TEST_F(RemoteGatewayTest, LinkClosedByTheRemoteFailsItsRequestAndIsReplacedOnTheNext) {
  answer_ = [this](const Request& r, const reticulum::Bytes&) -> std::optional<Response> {
    if (r.path == "/close") {
      instance_->close_links();
      return std::nullopt;
    }
    return page("ok");
  };
  start();
  EXPECT_EQ(body_of(get("/")), "ok");
  EXPECT_EQ(status_line(get("/close")), "HTTP/1.0 504 Request to Moorlet server failed");
  EXPECT_EQ(body_of(get("/")), "ok");
  EXPECT_EQ(console(), (Lines{"Establishing link...", "Link established", "[Gateway] GET / HTTP/1.0",
                              "[Gateway] 504", "[Gateway] GET /close HTTP/1.0",
                              "Establishing link...", "Link established", "[Gateway] GET / HTTP/1.0"}));
  // The new link proved the gateway's identity too.
  for (const Seen& s : instance_->seen()) EXPECT_EQ(s.identity_hash, std::optional(gateway_identity_.hash()));
}

TEST_F(RemoteGatewayTest, RemoteGoneGives502AndTheNextRequestEstablishesAgain) {
  RemoteGatewayOptions options;
  options.link_timeout = 1;
  start(options);
  EXPECT_EQ(body_of(get("/")), "remote /");
  auto first = std::static_pointer_cast<reticulum::Link>(state_.link);
  ASSERT_NE(first, nullptr);

  const reticulum::Bytes hash = instance_->hash();
  instance_.reset();  // the remote stack goes away and closes its links
  ASSERT_TRUE(wait_until([&] { return first->status() == reticulum::Link::Status::CLOSED; }));
  connection_->report_status(false);  // and the connection to it drops
  ASSERT_TRUE(wait_until([&] { return !gateway_stack_->has_path(hash); }));
  EXPECT_EQ(status_line(get("/")), "HTTP/1.0 502 Gateway error: Link establishment failed");
  EXPECT_EQ(state_.link, nullptr);

  // The instance comes back with the same identity on a new connection.
  instance_ = std::make_unique<FakeInstance>(instance_identity_, gateway_identity_.hash(),
                                             [](const Request& r, const reticulum::Bytes&) {
                                               return std::optional(page("back " + r.path));
                                             });
  instance_->join(*gateway_stack_);
  instance_->announce();
  ASSERT_TRUE(wait_until([&] { return gateway_stack_->has_path(instance_->hash()); }));
  EXPECT_EQ(body_of(get("/x")), "back /x");
  EXPECT_EQ(console(), (Lines{"Establishing link...", "Link established", "[Gateway] GET / HTTP/1.0",
                              "Establishing link...", "[Gateway] 502", "[Gateway] GET / HTTP/1.0",
                              "Establishing link...", "Link established", "[Gateway] GET /x HTTP/1.0"}));
}

TEST_F(RemoteGatewayTest, ConcurrentRequestsShareOneLink) {
  start();
  std::vector<std::shared_ptr<reticulum::Link>> links(4);
  std::vector<std::thread> threads;
  for (auto& link : links) threads.emplace_back([&] { link = gateway_->ensure_link(); });
  for (auto& thread : threads) thread.join();
  for (const auto& link : links) EXPECT_EQ(link, links[0]);
  EXPECT_EQ(console(), (Lines{"Establishing link...", "Link established"}));
}

TEST(GatewayIdentityTest, IsCreatedOnceOwnerOnlyAndShownWithItsHash) {
  testing::TempDir dir;
  set_data_dir(dir.file("data"));
  Identity first = load_gateway_identity();
  EXPECT_EQ(gateway_identity_path(), dir.file("data/gateway_identity"));
  struct stat info {};
  ASSERT_EQ(::stat(gateway_identity_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_gateway_identity().hash(), first.hash());

  Lines lines = gateway_identity_lines(first);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Gateway identity: " + reticulum::pretty_hash(first.hash()));
  EXPECT_EQ(lines[0].size(), std::string("Gateway identity: <>").size() + 32);
  EXPECT_NE(lines[1].find("\"allowed identities\""), std::string::npos);
}

TEST(GatewayProgramTest, WithoutAnArgumentPrintsUsageAndStartsNothing) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.file("home"));
  std::filesystem::create_directory(dir.file("scratch"));
  auto finished = testing::run_to_end({std::string(MOORLET_BINARY_DIR) + "/src/gateway/moorlet-gateway"},
                                      dir.path(), {"HOME=" + dir.file("home")}, dir.file("scratch"));
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.out,
            "Usage: moorlet-gateway <destination_hash>\n"
            "  The destination hash is printed by moorlet on startup.\n");
  EXPECT_EQ(finished.err, "");
  // No identity file, no mesh configuration.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("home")));
}

}  // namespace
}  // namespace moorlet
