// Requests over a link: small ones in one packet, large requests and
// responses as resources (one and several segments), handler policies,
// handler failures and peers that stop answering.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "mesh.h"
#include "reticulum/crypto.h"
#include "reticulum/link.h"

namespace reticulum {
namespace {

using testing::connect;
using testing::MemoryInterface;
using testing::Node;
using testing::wait_until;

// Incompressible filler, so the resource path really moves that many bytes.
Bytes filler(size_t size) {
  Bytes out;
  while (out.size() < size) {
    Bytes block = random_bytes(4096);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(size);
  return out;
}

struct RequestTest : ::testing::Test {
  void SetUp() override {
    std::tie(a_to_b, b_to_a) = connect(a, b);
    server = b.rns->register_destination(std::make_shared<Destination>(
        Identity::create(), Direction::IN, DestinationType::SINGLE, "moorlet", std::vector<std::string>{"server"}));
    // Echoes the request back with what the handler saw.
    server->register_request_handler(
        "/echo",
        [this](const std::string& path, const Value& data, const Bytes& request_id, const Bytes& link_id,
               const std::optional<Identity>& remote, double requested_at) -> std::optional<Value> {
          ++calls;
          Value out = Value::object();
          out["path"] = path;
          out["data"] = data;
          out["request_id"] = binary_value(request_id);
          out["link_id"] = binary_value(link_id);
          out["remote"] = remote ? Value(to_hex(remote->hash())) : Value(nullptr);
          out["requested_at"] = requested_at;
          return out;
        },
        RequestPolicy::ALLOW_ALL);
    b.rns->announce(*server);
    ASSERT_TRUE(wait_until([&] { return a.rns->has_path(server->hash()); }));
    Destination peer(*a.rns->recall_identity(server->hash()), Direction::OUT, DestinationType::SINGLE, "moorlet",
                     {"server"});
    link = a.rns->open_link(peer);
    ASSERT_TRUE(wait_until([&] { return link->status() == Link::Status::ACTIVE; }));
  }

  Node a, b;
  std::shared_ptr<MemoryInterface> a_to_b, b_to_a;
  std::shared_ptr<Destination> server;
  std::shared_ptr<Link> link;
  std::atomic<int> calls{0};
};

TEST_F(RequestTest, SmallRequestRoundTripsInOnePacketEach) {
  Value record = Value::object();
  record["method"] = "GET";
  record["path"] = "/api/sites";
  record["body"] = binary_value(Bytes(60, 0x61));
  double before = wall_time();
  size_t sent = a_to_b->sent();
  auto receipt = link->request("/echo", record, 5);
  ASSERT_TRUE(receipt->wait(5));
  ASSERT_EQ(receipt->status(), RequestReceipt::Status::READY);
  EXPECT_EQ(a_to_b->sent() - sent, 1u);
  Value response = *receipt->response();
  EXPECT_EQ(response["path"], "/echo");
  EXPECT_EQ(response["data"], record);
  EXPECT_EQ(bytes_of(response["request_id"]), receipt->request_id());
  EXPECT_EQ(bytes_of(response["link_id"]), link->link_id());
  EXPECT_TRUE(response["remote"].is_null());
  EXPECT_NEAR(response["requested_at"].get<double>(), before, 5);
  EXPECT_EQ(receipt->progress(), 1.0);

  // No data at all reaches the handler as null.
  auto empty = link->request("/echo");
  ASSERT_TRUE(empty->wait(5));
  EXPECT_TRUE((*empty->response())["data"].is_null());
}

TEST_F(RequestTest, LargeBodiesTravelAsResources) {
  struct Case {
    const char* what;
    size_t request_size;
    size_t response_padding;
  };
  const Case cases[] = {
      {"200 KB response", 100, 200 * 1024},
      {"5 MB response over several segments", 100, 5 * 1024 * 1024},
      {"large request", 300 * 1024, 0},
  };
  server->register_request_handler(
      "/blob",
      [](const std::string&, const Value& data, auto&&...) -> std::optional<Value> {
        Value out = Value::object();
        out["echo"] = data["payload"];
        out["padding"] = binary_value(filler(data["padding"].get<size_t>()));
        return out;
      },
      RequestPolicy::ALLOW_ALL);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value data = Value::object();
    data["payload"] = binary_value(filler(c.request_size));
    data["padding"] = c.response_padding;
    std::atomic<double> last_progress{0};
    std::atomic<bool> saw_receiving{false};
    auto receipt = link->request("/blob", data, 60);
    while (!receipt->wait(0.005)) {
      if (receipt->status() == RequestReceipt::Status::RECEIVING) saw_receiving = true;
      last_progress = receipt->progress();
    }
    ASSERT_EQ(receipt->status(), RequestReceipt::Status::READY);
    Value response = *receipt->response();
    EXPECT_EQ(response["echo"], data["payload"]);
    EXPECT_EQ(response["padding"].get_binary().size(), c.response_padding);
    if (c.response_padding > 1024 * 1024) {
      EXPECT_TRUE(saw_receiving);
    }
  }
  EXPECT_EQ(link->status(), Link::Status::ACTIVE);
}

// Drops the n-th packet (counting from 1) with the given context byte.
MemoryInterface::Filter drop_nth(uint8_t ctx, int n) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [=](const Bytes& raw) { return raw.size() > 18 && raw[18] == ctx && ++*seen == n; };
}

TEST_F(RequestTest, ResourceSurvivesLostPackets) {
  // One of each kind of resource packet is lost once: the advertisement,
  // a part, the hashmap update (the response needs more map hashes than one
  // advertisement holds), and a part request. Each must be sent again.
  auto adv = drop_nth(context::RESOURCE_ADV, 1);
  auto part = drop_nth(context::RESOURCE, 30);
  auto hmu = drop_nth(context::RESOURCE_HMU, 1);
  b_to_a->set_drop_filter([=](const Bytes& raw) { return adv(raw) || part(raw) || hmu(raw); });
  a_to_b->set_drop_filter(drop_nth(context::RESOURCE_REQ, 2));
  server->register_request_handler(
      "/blob", [](auto&&...) -> std::optional<Value> { return binary_value(filler(60 * 1024)); },
      RequestPolicy::ALLOW_ALL);
  auto receipt = link->request("/blob", nullptr, 60);
  ASSERT_TRUE(receipt->wait(25));
  ASSERT_EQ(receipt->status(), RequestReceipt::Status::READY);
  EXPECT_EQ(receipt->response()->get_binary().size(), 60u * 1024);
}

TEST_F(RequestTest, AllowListNeedsAnIdentifiedPeer) {
  Identity friend_identity = Identity::create();
  server->register_request_handler(
      "/private", [](auto&&...) -> std::optional<Value> { return Value("secret"); }, RequestPolicy::ALLOW_LIST,
      {friend_identity.hash()});
  server->register_request_handler(
      "/closed", [](auto&&...) -> std::optional<Value> { return Value("never"); }, RequestPolicy::ALLOW_NONE);

  auto anonymous = link->request("/private", nullptr, 1);
  auto closed = link->request("/closed", nullptr, 1);
  auto unknown = link->request("/nothing-here", nullptr, 1);
  for (const auto& receipt : {anonymous, closed, unknown}) {
    ASSERT_TRUE(receipt->wait(5));
    EXPECT_EQ(receipt->status(), RequestReceipt::Status::FAILED);
  }

  ASSERT_TRUE(link->identify(Identity::create()));
  auto stranger = link->request("/private", nullptr, 1);
  ASSERT_TRUE(stranger->wait(5));
  EXPECT_EQ(stranger->status(), RequestReceipt::Status::FAILED);

  ASSERT_TRUE(link->identify(friend_identity));
  auto trusted = link->request("/private", nullptr, 5);
  ASSERT_TRUE(trusted->wait(5));
  ASSERT_EQ(trusted->status(), RequestReceipt::Status::READY);
  EXPECT_EQ(*trusted->response(), "secret");
  auto echo = link->request("/echo", nullptr, 5);
  ASSERT_TRUE(echo->wait(5));
  EXPECT_EQ((*echo->response())["remote"], to_hex(friend_identity.hash()));
}

TEST_F(RequestTest, FailuresEndTheReceipt) {
  server->register_request_handler(
      "/throws", [](auto&&...) -> std::optional<Value> { throw std::runtime_error("handler broke"); },
      RequestPolicy::ALLOW_ALL);
  server->register_request_handler(
      "/silent", [](auto&&...) -> std::optional<Value> { return std::nullopt; }, RequestPolicy::ALLOW_ALL);
  for (const char* path : {"/throws", "/silent"}) {
    auto receipt = link->request(path, nullptr, 0.5);
    ASSERT_TRUE(receipt->wait(5)) << path;
    EXPECT_EQ(receipt->status(), RequestReceipt::Status::FAILED) << path;
  }

  // The peer vanishes: the receipt fails at its time-out.
  a_to_b->cut();
  std::atomic<bool> called{false};
  auto receipt = link->request("/echo", nullptr, 1);
  receipt->set_concluded_callback([&](const RequestReceipt& r) {
    called = r.status() == RequestReceipt::Status::FAILED;
  });
  EXPECT_EQ(receipt->status(), RequestReceipt::Status::SENT);
  ASSERT_TRUE(receipt->wait(5));
  EXPECT_EQ(receipt->status(), RequestReceipt::Status::FAILED);
  EXPECT_TRUE(wait_until([&] { return called.load(); }));
}

TEST_F(RequestTest, ClosingTheLinkFailsPendingRequests) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  server->register_request_handler(
      "/slow",
      [released, arrived](auto&&...) -> std::optional<Value> {
        *arrived = true;
        released.wait();
        return Value(1);
      },
      RequestPolicy::ALLOW_ALL);
  auto receipt = link->request("/slow", nullptr, 30);
  // Closed while the server works on the request.
  EXPECT_TRUE(wait_until([&] { return arrived->load(); }));  // not ASSERT: release below must run
  link->teardown();
  ASSERT_TRUE(receipt->wait(5));
  EXPECT_EQ(receipt->status(), RequestReceipt::Status::FAILED);
  release.set_value();
}

}  // namespace
}  // namespace reticulum
