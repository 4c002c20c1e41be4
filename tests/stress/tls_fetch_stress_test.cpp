// HTTPS fetches from many threads at once while the CA bundle on disk keeps
// changing under them: every fetch verifies against the one shared parse of
// the bundle, reloads swap it, and TLS sessions pass between threads. Each
// answer must be the page asked for. Built with -DMOORLET_TSAN=ON this is
// the ThreadSanitizer run of the shared trust and the session cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "acquire/fetch_lab.h"
#include "acquire/tls_site.h"
#include "acquire/tls_trust.h"

namespace moorlet::testing {
namespace {

TEST(TlsFetchStress, ThreadsFetchWhileTheBundleIsRewritten) {
  std::string why;
  std::unique_ptr<NetnsLab> lab = NetnsLab::create(why);
  TestCertificates certificates;
  if (!lab || !certificates.make(why)) GTEST_SKIP() << why;
  EnterNetns client(lab->client_fd());  // the fetching threads start here and share it

  constexpr int THREADS = 6, EACH = 15;
  std::map<std::string, FixtureServer::Handler> routes;
  for (int n = 0; n < THREADS * EACH; ++n) {
    const Reply reply = http_reply("200 OK", html_page("Page " + std::to_string(n), "", ""), {"Content-Type: text/html"});
    routes[std::string(n % 2 ? SITE_B : SITE_A) + " /p" + std::to_string(n)] = [reply](const FixtureRequest&) {
      return reply;
    };
  }
  FixtureServer server(*lab, routes, std::make_shared<TlsSite>(certificates, "trusted"));

  // The same trust in ever new files: a reload changes nothing a fetch sees.
  const std::string bundle = certificates.dir().file("stress-bundle.pem");
  std::ofstream(bundle) << certificates.ca_pem("trusted");
  const std::string saved = process_trust_bundle().use_file(bundle);
  std::atomic<bool> fetching{true};
  std::thread rewriter([&] {
    for (int i = 0; fetching; ++i) {
      std::ofstream(bundle + ".new") << certificates.ca_pem("trusted") << std::string(i % 3, '\n');
      std::filesystem::rename(bundle + ".new", bundle);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });

  std::vector<std::string> titles(THREADS * EACH);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        const int n = i * THREADS + t;
        const std::string host = n % 2 ? "other.example" : "example.com";
        try {
          titles[n] = fetch_page_with("https://" + host + "/p" + std::to_string(n), lab_resolve).title;
        } catch (const std::exception& e) {
          titles[n] = e.what();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  fetching = false;
  rewriter.join();
  process_trust_bundle().use_file(saved);
  for (int n = 0; n < THREADS * EACH; ++n) EXPECT_EQ(titles[n], "Page " + std::to_string(n));
}

}  // namespace
}  // namespace moorlet::testing
