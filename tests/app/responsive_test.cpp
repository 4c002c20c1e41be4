// The running program stays responsive: a long import or sync and idle
// connections hold up no other request, a restart right after use keeps its
// port, and SIGTERM lets the request in flight finish and commit. Real
// processes inside a private network namespace; the test web site listens
// at a public test address put on the namespace's loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/mesh_network.h"
#include "storage/database.h"

namespace moorlet {
namespace {

using testing::Browser;
using testing::MeshNetwork;

constexpr const char* SITE_ADDRESS = "203.0.113.9";

// A web site at SITE_ADDRESS:80 that the test answers by hand: connections
// are accepted by the kernel and wait until the test takes them.
class HandheldSite {
 public:
  bool open(std::string* why) {
    testing::TempDir scratch;
    testing::Finished added = testing::run_to_end(
        {"ip", "addr", "add", std::string(SITE_ADDRESS) + "/32", "dev", "lo"}, scratch.path(),
        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, scratch.path());
    if (added.status != 0) {
      *why = "cannot add the site's address: " + added.err;
      return false;
    }
    listener_ = bind_tcp(resolve_listen_address(SITE_ADDRESS, 80), true);
    return ::listen(listener_.fd(), 16) == 0;
  }

  // The next connection a fetch made, or an invalid socket when none came
  // within `limit`.
  Socket take(std::chrono::seconds limit) {
    pollfd waiting{listener_.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count() * 1000)) <= 0) return Socket();
    return Socket(::accept(listener_.fd(), nullptr, nullptr));
  }

  // Reads the request on `connection` and answers it with a small page.
  static void answer(Socket& connection, const std::string& title) {
    char scrap[4096];
    ::recv(connection.fd(), scrap, sizeof scrap, 0);
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
                             "<html><head><title>" + title + "</title></head><body><p>" +
                             std::string(40, 'x') + " saved while stopping</p></body></html>";
    ::send(connection.fd(), page.data(), page.size(), MSG_NOSIGNAL);
    connection.reset();
  }

 private:
  Socket listener_;
};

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
    ASSERT_TRUE(site_.open(&why)) << why;
    ASSERT_TRUE(mesh_.start_relay()) << mesh_.relay_output();
  }

  MeshNetwork mesh_;
  HandheldSite site_;
};

TEST_F(ResponsiveTest, LongRequestsAndSilentConnectionsDoNotHoldUpSearch) {
  MeshNetwork::Instance* instance = mesh_.start_instance("a", 8080, [] {
    // A friend nobody can find: syncing waits for a path until it gives up.
    PooledConnection db = get_db();
    Statement(*db, "INSERT INTO subscriptions (dest_hash, name) VALUES (?, 'gone')")
        .bind(1, std::string(32, 'e'))
        .run();
    db->commit();
  });
  ASSERT_NE(instance, nullptr);
  const int port = instance->http_port;

  // Connections a browser opens speculatively and never uses.
  std::vector<Socket> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(connect_to(port));

  std::atomic<bool> sync_done{false}, import_done{false};
  std::string import_reply;
  std::thread sync([&] {
    Browser browser(port);
    browser.post("/subscriptions/sync/1");
    sync_done = true;
  });
  std::thread import([&] {
    Browser browser(port);
    import_reply = browser.post("/import", {{"data", std::string("[{\"url\": \"http://") + SITE_ADDRESS + "/slow\"}]"}});
    import_done = true;
  });
  // The import is fetching: its connection has reached the site, which
  // leaves it unanswered until the fetcher gives up.
  Socket fetching = site_.take(std::chrono::seconds(30));
  ASSERT_TRUE(fetching.valid()) << "the import never reached the site";

  Browser searcher(port);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(testing::http_status(searcher.get("/?q=anything")), 200);
    EXPECT_EQ(testing::http_status(searcher.get("/about")), 200);
  }
  EXPECT_FALSE(import_done.load()) << "search waited for the import";
  EXPECT_FALSE(sync_done.load()) << "search waited for the sync";

  import.join();
  sync.join();
  EXPECT_NE(import_reply.find("Imported 0 page(s). 1 error(s)."), std::string::npos);
}

TEST_F(ResponsiveTest, SigtermFinishesTheRequestInFlightAndARestartKeepsItsPort) {
  MeshNetwork::Instance* instance = mesh_.start_instance("a", 8080, [] {});
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->http_port, 8080);
  // Answered requests leave the server's side of each connection in
  // TIME_WAIT on port 8080.
  Browser browser(8080);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(testing::http_status(browser.get("/about")), 200);

  std::string add_reply;
  std::thread add([&] {
    add_reply = browser.post("/add", {{"url", std::string("http://") + SITE_ADDRESS + "/kept"}});
  });
  Socket fetching = site_.take(std::chrono::seconds(30));
  ASSERT_TRUE(fetching.valid()) << "the add never reached the site";
  instance->process->terminate();
  // Stopping closes the listening socket at once...
  for (int i = 0; i < 500 && connect_to(8080).valid(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(connect_to(8080).valid()) << "still accepting after SIGTERM";
  // ...and the request already under way is still answered and committed.
  HandheldSite::answer(fetching, "Kept while stopping");
  add.join();
  EXPECT_EQ(testing::http_status(add_reply), 200) << add_reply.substr(0, 300);
  EXPECT_NE(add_reply.find("Indexed: "), std::string::npos);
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
