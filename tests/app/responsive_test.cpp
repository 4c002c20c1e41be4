// The running program stays responsive: a long import or sync and idle
// connections hold up no other request, SIGTERM lets the request in flight
// finish and commit, and a restart right after use keeps its port. Real
// processes inside a private network namespace; the web site to fetch from
// is frozen (SIGSTOP) so that fetches reach it and then wait as long as the
// test likes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/mesh_network.h"
#include "app/test_site.h"
#include "storage/database.h"
#include "support/wait.h"

namespace moorlet {
namespace {

using testing::Browser;
using testing::MeshNetwork;
using testing::TestSite;
using testing::wait_until;

// A running program under load answers within seconds; this bound only
// matters when something is broken.
constexpr std::chrono::seconds PATIENCE{30};

const std::string SITE = std::string("https://") + testing::SITE_ADDRESS;

Socket connect_to(int port) {
  Socket client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Socket();
  return client;
}

class ResponsiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testing::enter_private_network(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(site_.start({{"kept.html", "<html><head><title>Kept while stopping</title></head>"
                                           "<body><p>Saved by a request that was under way.</p></body></html>"}},
                            &why))
        << why;
    ASSERT_TRUE(mesh_.start_relay()) << mesh_.relay_output();
  }

  MeshNetwork mesh_;
  TestSite site_;
};

TEST_F(ResponsiveTest, LongRequestsAndSilentConnectionsDoNotHoldUpSearch) {
  MeshNetwork::Instance* instance = mesh_.start_instance(
      "a", 8080,
      [] {
        // A friend nobody can find: syncing waits for a path until it gives up.
        PooledConnection db = get_db();
        db->prepare("INSERT INTO subscriptions (dest_hash, name) VALUES (?, 'gone')").bind_all(std::string(32, 'e')).run();
        db->commit();
      },
      site_.launcher());
  ASSERT_NE(instance, nullptr);
  const int port = instance->http_port;

  // Connections a browser opens speculatively and never uses.
  std::vector<Socket> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(connect_to(port));

  site_.pause();
  // When each long request ended, in seconds from here, for the messages: a
  // sync gives up by itself after its path wait, so a machine slow enough
  // for that shows here rather than as a puzzle.
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::atomic<bool> sync_done{false}, import_done{false};
  std::atomic<double> sync_ended{0}, import_ended{0};
  std::string import_reply;
  std::thread sync([&] {
    Browser browser(port);
    browser.post("/subscriptions/sync/1");
    sync_ended = seconds();
    sync_done = true;
  });
  std::thread import([&] {
    Browser browser(port);
    import_reply = browser.post("/import", {{"data", "[{\"url\": \"" + SITE + "/kept.html\"}]"}});
    import_ended = seconds();
    import_done = true;
  });
  // The import's fetch has reached the site, which answers nothing for now.
  ASSERT_TRUE(wait_until([] { return TestSite::waiting_connections() > 0; }, PATIENCE))
      << "the import never reached the site";

  Browser searcher(port);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(testing::http_status(searcher.get("/?q=anything")), 200);
    EXPECT_EQ(testing::http_status(searcher.get("/about")), 200);
  }
  const double searched = seconds();
  EXPECT_FALSE(import_done.load()) << "search waited for the import: it ended at " << import_ended.load()
                                   << " s, the searches at " << searched << " s; " << import_reply.substr(0, 200);
  EXPECT_FALSE(sync_done.load()) << "search waited for the sync: it ended at " << sync_ended.load()
                                 << " s, the searches at " << searched << " s";

  site_.resume();
  import.join();
  sync.join();
  EXPECT_NE(import_reply.find("Imported 1 page(s). 0 error(s)."), std::string::npos);
}

TEST_F(ResponsiveTest, SigtermFinishesTheRequestInFlightAndARestartKeepsItsPort) {
  MeshNetwork::Instance* instance = mesh_.start_instance("a", 8080, [] {}, site_.launcher());
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->http_port, 8080);
  // Answered requests leave the server's side of each connection in
  // TIME_WAIT on port 8080.
  Browser browser(8080);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(testing::http_status(browser.get("/about")), 200);

  site_.pause();
  std::string add_reply;
  std::thread add([&] { add_reply = browser.post("/add", {{"url", SITE + "/kept.html"}}); });
  ASSERT_TRUE(wait_until([] { return TestSite::waiting_connections() > 0; }, PATIENCE))
      << "the add never reached the site";
  instance->process->terminate();
  // Stopping closes the listening socket at once...
  EXPECT_TRUE(wait_until([] { return !connect_to(8080).valid(); }, PATIENCE)) << "still accepting after SIGTERM";
  // ...and the request already under way is still answered and committed.
  site_.resume();
  add.join();
  EXPECT_NE(add_reply.find("Indexed: "), std::string::npos) << add_reply.substr(0, 300);
  EXPECT_EQ(instance->process->wait(), 0);
  MeshNetwork::with_database(*instance, [] {
    PooledConnection db = get_db();
    EXPECT_EQ(db->query_integer("SELECT count(*) FROM pages WHERE title = 'Kept while stopping'"), 1);
  });

  ASSERT_TRUE(MeshNetwork::restart_instance(*instance));
  EXPECT_EQ(instance->http_port, 8080) << "the restart moved to another port";
}

}  // namespace
}  // namespace moorlet
