// The node on a real stack: it announces, records its hash, and tells the
// answer function for every request whether the peer is one the owner
// trusts, reading the owner's list afresh each time.
#include "mesh/mesh_node.h"

#include <gtest/gtest.h>

#include <regex>

#include "mesh/allowed_identities.h"
#include "mesh/mesh_constants.h"
#include "reticulum/bytes.h"
#include "storage/settings.h"
#include "support/temp_database.h"
#include "two_stacks.h"

namespace moorlet {
namespace {

using reticulum::Value;
using reticulum::testing::wait_until;

class MeshNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer echoes what the node handed it.
    node_ = open_mesh_node(stacks_.server, reticulum::Identity::create(),
                           [](const nlohmann::ordered_json& data, bool peer_allowed) {
                             return nlohmann::ordered_json{{"data", data}, {"allowed", peer_allowed}};
                           });
    announce_mesh_node(node_);
    ASSERT_TRUE(wait_until([&] { return stacks_.client->has_path(node_.destination->hash()); }));
  }

  // A fresh link to the node, identified as `identity` when given.
  std::shared_ptr<reticulum::Link> open_link(const std::optional<reticulum::Identity>& identity) {
    reticulum::Destination peer(*stacks_.client->recall_identity(node_.destination->hash()),
                                reticulum::Direction::OUT, reticulum::DestinationType::SINGLE, MESH_APP_NAME,
                                std::vector<std::string>{MESH_ASPECT});
    auto link = stacks_.client->open_link(peer);
    EXPECT_TRUE(wait_until([&] { return link->status() == reticulum::Link::Status::ACTIVE; }));
    if (identity) {
      EXPECT_TRUE(link->identify(*identity));
    }
    return link;
  }

  static Value ask(const std::shared_ptr<reticulum::Link>& link, const Value& data) {
    auto receipt = link->request(MESH_REQUEST_PATH, data, 10);
    EXPECT_TRUE(receipt->wait(10));
    return receipt->response().value_or(Value());
  }

  testing::TempDatabase database_;
  testing::TwoStacks stacks_;
  MeshNode node_;
};

TEST_F(MeshNodeTest, AnnouncesAndRecordsItsHash) {
  EXPECT_TRUE(std::regex_match(node_.dest_hash, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(node_.dest_hash, reticulum::to_hex(node_.destination->hash()));
  EXPECT_EQ(get_setting("dest_hash"), node_.dest_hash);
  EXPECT_EQ(destination_banner_line(node_),
            "Destination hash: <" + node_.dest_hash + "> (share this so friends can subscribe)");
}

TEST_F(MeshNodeTest, OnlyAListedIdentityIsTrustedAndTheListIsReadPerRequest) {
  reticulum::Identity listed = reticulum::Identity::create();
  reticulum::Identity stranger = reticulum::Identity::create();
  std::string upper_pretty = "<" + reticulum::to_hex(listed.hash()) + ">";
  for (char& c : upper_pretty) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  set_setting(ALLOWED_IDENTITIES_SETTING, "garbage, " + upper_pretty);

  const Value record{{"method", "GET"}, {"path", "/pages"}};
  auto anonymous = open_link(std::nullopt);
  auto trusted = open_link(listed);
  auto unlisted = open_link(stranger);

  Value answer = ask(anonymous, record);
  EXPECT_EQ(answer["allowed"], false);
  EXPECT_EQ(answer["data"], record);
  EXPECT_EQ(ask(anonymous, nullptr), (Value{{"data", nullptr}, {"allowed", false}}));
  EXPECT_EQ(ask(trusted, record)["allowed"], true);
  EXPECT_EQ(ask(trusted, nullptr)["allowed"], true);
  EXPECT_EQ(ask(unlisted, record)["allowed"], false);

  // The owner takes the friend off the list: the very next request is refused.
  set_setting(ALLOWED_IDENTITIES_SETTING, "");
  EXPECT_EQ(ask(trusted, record)["allowed"], false);
}

}  // namespace
}  // namespace moorlet
