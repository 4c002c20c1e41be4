// Fetching over HTTPS from the lab's sites (tls_site.h), with the process's
// trust pointed at a bundle of the test's own authority.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "acquire/fetch_lab.h"
#include "acquire/tls_site.h"
#include "acquire/tls_trust.h"
#include "base/errors.h"

namespace moorlet::testing {
namespace {

class TlsFetch : public LabSuite {
 protected:
  static void SetUpTestSuite() {
    LabSuite::SetUpTestSuite();
    certificates_ = new TestCertificates;
    if (lab_ != nullptr && !certificates_->make(why_)) {
      delete lab_;
      lab_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete certificates_;
    LabSuite::TearDownTestSuite();
  }
  void SetUp() override {
    LabSuite::SetUp();
    if (IsSkipped()) return;
    bundle_ = certificates_->dir().file("bundle-" + std::to_string(++bundles_) + ".pem");
    write_bundle("trusted");
    saved_bundle_ = process_trust_bundle().use_file(bundle_);
  }
  void TearDown() override {
    if (!saved_bundle_.empty()) process_trust_bundle().use_file(saved_bundle_);
    LabSuite::TearDown();
  }

  // Replaces the bundle file's contents with authority `ca`'s certificate.
  void write_bundle(const std::string& ca) {
    const std::string next = bundle_ + ".new";
    std::ofstream(next) << certificates_->ca_pem(ca);
    std::filesystem::rename(next, bundle_);
  }

  std::unique_ptr<FixtureServer> serve_tls(std::map<std::string, FixtureServer::Handler> routes,
                                           std::shared_ptr<TlsSite> site) {
    return std::make_unique<FixtureServer>(*lab_, std::move(routes), std::move(site));
  }

  static inline TestCertificates* certificates_ = nullptr;
  static inline int bundles_ = 0;
  std::string bundle_, saved_bundle_;
};

std::string title_of(int n) { return "Page " + std::to_string(n); }

TEST_F(TlsFetch, ThreadsFetchAtOnceAndEachGetsItsOwnPageWithNothingCarriedOver) {
  constexpr int THREADS = 4, EACH = 12;
  std::map<std::string, FixtureServer::Handler> routes;
  for (int n = 0; n < THREADS * EACH; ++n) {
    routes[std::string(n % 2 ? SITE_B : SITE_A) + " /p" + std::to_string(n)] =
        fixed(http_reply("200 OK", html_page(title_of(n), "", "<p>text " + std::to_string(n) + "</p>"),
                         {"Content-Type: text/html", "Set-Cookie: visitor=" + std::to_string(n)}));
  }
  auto site = std::make_shared<TlsSite>(*certificates_, "trusted");
  auto server = serve_tls(routes, site);

  std::vector<std::string> titles(THREADS * EACH), errors(THREADS * EACH);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        const int n = t * EACH + i;
        const std::string host = n % 2 ? "other.example" : "example.com";
        try {
          titles[n] = fetch_page_with("https://" + host + "/p" + std::to_string(n), lab_resolve).title;
        } catch (const std::exception& e) {
          errors[n] = e.what();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < THREADS * EACH; ++n) {
    EXPECT_EQ(errors[n], "") << n;
    EXPECT_EQ(titles[n], title_of(n));
  }
  const std::vector<FixtureRequest> requests = server->requests();
  EXPECT_EQ(requests.size(), static_cast<size_t>(THREADS * EACH));
  for (const FixtureRequest& r : requests) {
    EXPECT_EQ(r.headers.count("cookie"), 0u) << r.path;
    EXPECT_EQ(r.headers.at("user-agent"), "Moorlet/1.0");
  }
  // Later requests to a site resume the TLS session of an earlier one.
  EXPECT_GT(site->resumed(), 0);
}

TEST_F(TlsFetch, ACertificateTheBundleDoesNotVouchForIsRefused) {
  struct Case {
    const char* signer;  // who signed the site's certificate
    const char* host;    // the name fetched (all resolve to SITE_A)
    bool fetched;
  };
  const Case cases[] = {
      {"trusted", "example.com", true},
      {"stranger", "example.com", false},       // valid, but no authority of the bundle signed it
      {"trusted", "unlisted.example", false},   // the certificate does not name the host
  };
  auto resolve = [](const std::string&, int) { return std::vector<IpAddress>{*IpAddress::parse(SITE_A)}; };
  for (const Case& c : cases) {
    auto server = serve_tls({{std::string(SITE_A) + " /", fixed(http_reply("200 OK", html_page("Hi", "", "")))}},
                            std::make_shared<TlsSite>(*certificates_, c.signer));
    try {
      EXPECT_EQ(fetch_page_with(std::string("https://") + c.host + "/", resolve).title, "Hi");
      EXPECT_TRUE(c.fetched) << c.signer << " " << c.host;
    } catch (const ConnectionFailure& e) {
      EXPECT_FALSE(c.fetched) << c.signer << " " << c.host << ": " << e.what();
      EXPECT_EQ(server->requests().size(), 0u);
    }
  }
}

TEST_F(TlsFetch, ABundleChangedOnDiskIsReadAgain) {
  auto server = serve_tls({{std::string(SITE_A) + " /", fixed(http_reply("200 OK", html_page("Hi", "", "")))}},
                          std::make_shared<TlsSite>(*certificates_, "trusted"));
  auto fetches = [] {
    try {
      fetch_page_with("https://example.com/", lab_resolve);
      return true;
    } catch (const ConnectionFailure&) {
      return false;
    }
  };
  // The bundle is looked at again at most once a second: a second passes
  // on its clock.
  const auto after_recheck = [] { process_trust_bundle().move_clock(std::chrono::seconds(1)); };
  EXPECT_TRUE(fetches());
  write_bundle("stranger");
  after_recheck();
  EXPECT_FALSE(fetches()) << "trust withdrawn on disk, including for a site with a session to resume";
  write_bundle("trusted");
  after_recheck();
  EXPECT_TRUE(fetches());
}

TEST_F(TlsFetch, AnUnreadableBundleFailsTheFetch) {
  std::filesystem::remove(bundle_);
  process_trust_bundle().use_file(bundle_);
  try {
    fetch_page_with("https://example.com/", lab_resolve);
    FAIL() << "fetched without a bundle";
  } catch (const ConnectionFailure& e) {
    EXPECT_NE(std::string(e.what()).find("error setting certificate file: " + bundle_), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace moorlet::testing
