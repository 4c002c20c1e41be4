// Instances talking over a real mesh: a relay and two moorlet processes in a
// private network namespace, plus a peer in this process. One instance
// subscribes to the other through its web page; an anonymous peer gets the
// shared list and nothing else; a peer the owner listed gets every page;
// switching sharing off is seen by both kinds of client.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "app/mesh_network.h"
#include "base/errors.h"
#include "mesh/mesh_constants.h"
#include "mesh/site_list_client.h"
#include "records/record_values.h"
#include "reticulum/bytes.h"
#include "reticulum/reticulum.h"
#include "reticulum/tcp_client_interface.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "support/wait.h"
#include "web/site/mesh_requests.h"

namespace moorlet {
namespace {

using testing::MeshNetwork;
using testing::wait_until;

void add_page(const std::string& url, const std::string& title, const std::string& tags) {
  PooledConnection db = get_db();
  db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, 'text')").bind_all(url, title).run();
  set_page_tags(db->last_insert_rowid(), tags, *db);
  db->commit();
}

// Subscribes `instance` to `dest_hash` as a browser would: fetch a page for
// the CSRF cookie, then post the form. Returns the answer's body.
std::string subscribe_through_page(const MeshNetwork::Instance& instance, const std::string& dest_hash) {
  std::string page = testing::http_exchange(instance.http_port,
                                            "GET /subscriptions HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("Set-Cookie: _csrf=([0-9a-f]+);"))) return "no cookie: " + page;
  const std::string token = match[1];
  const std::string form = "_csrf=" + token + "&dest_hash=%3C" + dest_hash + "%3E";
  return testing::http_exchange(instance.http_port,
                                "POST /subscriptions/add HTTP/1.1\r\nHost: localhost\r\nCookie: _csrf=" + token +
                                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                    std::to_string(form.size()) + "\r\n\r\n" + form);
}

Response no_answer() {
  Response response;
  response.status = 0;
  return response;
}

// A peer in this process, joined to the relay like the instances.
class DriverPeer {
 public:
  DriverPeer() {
    reticulum::ReticulumOptions options;
    options.use_config = false;
    stack = std::make_shared<reticulum::Reticulum>(options);
    stack->add_interface(
        std::make_shared<reticulum::TcpClientInterface>("relay", "127.0.0.1", MeshNetwork::RELAY_PORT));
  }

  // A request on a fresh link to `dest_hash`, identified as `identity` when
  // given; the response record, or status 0 when none came.
  Response ask(const std::string& dest_hash, const std::optional<reticulum::Identity>& identity,
               const RecordValue& data) {
    const reticulum::Bytes hash = reticulum::from_hex(dest_hash);
    if (!stack->has_path(hash)) stack->request_path(hash);
    if (!wait_until([&] { return stack->has_path(hash); }, std::chrono::seconds(15))) return no_answer();
    reticulum::Destination peer(*stack->recall_identity(hash), reticulum::Direction::OUT,
                                reticulum::DestinationType::SINGLE, MESH_APP_NAME,
                                std::vector<std::string>{MESH_ASPECT});
    auto link = stack->open_link(peer);
    if (!wait_until([&] { return link->status() == reticulum::Link::Status::ACTIVE; }, std::chrono::seconds(15))) {
      return no_answer();
    }
    if (identity) link->identify(*identity);
    auto receipt = link->request(MESH_REQUEST_PATH, data, 20);
    receipt->wait(20);
    link->teardown();
    auto response = receipt->response();
    return response ? response_from_value(*response) : no_answer();
  }

  std::shared_ptr<reticulum::Reticulum> stack;
};

RecordValue get_record(const std::string& path) {
  return RecordValue{{"method", "GET"}, {"path", path}, {"query", RecordValue::object()},
                     {"body", RecordValue::object()}, {"gateway_host", ""}};
}

TEST(MeshNetworkTest, InstancesShareListsOverTheMeshAndStrangersGetNothingElse) {
  std::string why;
  if (!testing::enter_private_network(&why)) GTEST_SKIP() << why;
  MeshNetwork mesh;
  ASSERT_TRUE(mesh.start_relay()) << mesh.relay_output();

  const reticulum::Identity trusted = reticulum::Identity::create();
  MeshNetwork::Instance* a = mesh.start_instance("a", 8081, [&] {
    set_setting("site_name", "alice");
    set_setting("sharing_enabled", "1");
    set_setting("allowed_identities", "<" + reticulum::to_hex(trusted.hash()) + ">");
    add_page("https://one.example/", "One", "");
    add_page("https://secret.example/", "Secret", "private, work");
    add_page("https://two.example/", "Two", "work");
  });
  ASSERT_NE(a, nullptr) << mesh.relay_output();
  MeshNetwork::Instance* b = mesh.start_instance("b", 8082, [] {});
  ASSERT_NE(b, nullptr);

  // B subscribes to A on its subscriptions page; the name came over the mesh.
  std::string answer = subscribe_through_page(*b, a->dest_hash);
  EXPECT_NE(answer.find("Subscribed to alice."), std::string::npos) << answer.substr(0, 2000);

  // An anonymous peer: the shared list, without the private page.
  DriverPeer driver;
  nlohmann::ordered_json list = fetch_remote_sites(driver.stack, a->dest_hash);
  EXPECT_EQ(list["name"], "alice");
  std::vector<std::string> urls;
  for (const auto& site : list["sites"]) urls.push_back(site["url"]);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://two.example/", "https://one.example/"}));
  EXPECT_EQ(list["all_urls"], nlohmann::ordered_json(urls));

  // ...and nothing else; a listed identity gets every page.
  struct Case {
    const char* name;
    std::optional<reticulum::Identity> identity;
    RecordValue data;
    int status;
  };
  const std::vector<Case> cases = {
      {"anonymous list", std::nullopt, get_record("/api/sites"), 200},
      {"anonymous library", std::nullopt, get_record("/pages"), 403},
      {"anonymous without data", std::nullopt, nullptr, 403},
      {"unlisted library", reticulum::Identity::create(), get_record("/pages"), 403},
      {"listed library", trusted, get_record("/pages"), 200},
      {"listed without data", trusted, nullptr, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response response = driver.ask(a->dest_hash, c.identity, c.data);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body.find(UNTRUSTED_PEER_MESSAGE) != std::string::npos, c.status == 403);
  }
  Response library = driver.ask(a->dest_hash, trusted, get_record("/pages"));
  EXPECT_NE(library.body.find("https://secret.example/"), std::string::npos);

  // The owner switches sharing off: both clients are told so.
  MeshNetwork::with_database(*a, [] { set_setting("sharing_enabled", "0"); });
  try {
    fetch_remote_sites(driver.stack, a->dest_hash);
    ADD_FAILURE() << "a list while sharing is off";
  } catch (const PermissionFailure& error) {
    EXPECT_EQ(std::string(error.what()), "That instance has sharing disabled.");
  }
  answer = subscribe_through_page(*b, a->dest_hash);
  EXPECT_NE(answer.find("That instance has sharing disabled."), std::string::npos) << answer.substr(0, 2000);
}

}  // namespace
}  // namespace moorlet
