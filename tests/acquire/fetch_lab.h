// Saving pages from real (fixture) web sites in tests: the network-namespace
// lab and scripted servers of netns_fixture.h, and lab_fetch, the PageFetch
// that reaches them. The sites answer to the names "example.com"
// (203.0.113.2) and "other.example" (203.0.113.3) through the fetcher's
// resolver seam, and the address guard runs as in the program. The fixture servers speak plain
// HTTP while the canonical form of every web address is https, so lab_fetch
// fetches the http twin of each canonical URL (and the links it stores are
// http links).
//
// Needs root; tests skip with the lab's reason when it cannot be built.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquire/fetcher.h"
#include "acquire/indexer.h"
#include "acquire/netns_fixture.h"

namespace moorlet::testing {

inline std::vector<IpAddress> lab_resolve(const std::string& host, int) {
  if (host == "example.com") return {*IpAddress::parse(SITE_A)};
  if (host == "other.example") return {*IpAddress::parse(SITE_B)};
  if (auto literal = IpAddress::parse(host)) return {*literal};
  return {};
}

inline FetchedPage lab_fetch(std::string_view url) {
  std::string address(url);
  if (address.starts_with("https://")) address.erase(4, 1);
  return fetch_page_with(address, lab_resolve);
}

inline std::string html_page(const std::string& title, const std::string& description,
                             const std::string& body) {
  return "<html><head><title>" + title + "</title><meta name=\"description\" content=\"" +
         description + "\"></head><body>" + body + "</body></html>";
}

// One test's sites. While it exists, this thread is on the lab's client side,
// where lab_fetch reaches the lab; serve() starts the sites. Each SiteLab
// builds its own lab and removes it again, so it never stands in the way of
// another suite's lab in the same process.
class SiteLab {
 public:
  // A new lab, or nullptr with `why` set when none can be built here.
  static std::unique_ptr<SiteLab> open(std::string& why) {
    std::unique_ptr<NetnsLab> lab = NetnsLab::create(why);
    if (!lab) return nullptr;
    return std::unique_ptr<SiteLab>(new SiteLab(std::move(lab)));
  }

  // Serves `routes` (keyed "site path", e.g. std::string(SITE_A) + " /a"),
  // replacing what was served before.
  void serve(std::map<std::string, FixtureServer::Handler> routes) {
    server_.reset();
    server_ = std::make_unique<FixtureServer>(*lab_, std::move(routes));
  }

 private:
  explicit SiteLab(std::unique_ptr<NetnsLab> lab)
      : lab_(std::move(lab)), in_client_(std::make_unique<EnterNetns>(lab_->client_fd())) {}

  // Destroyed in reverse: the server stops, the thread leaves the lab, and
  // the lab is removed.
  std::unique_ptr<NetnsLab> lab_;
  std::unique_ptr<EnterNetns> in_client_;
  std::unique_ptr<FixtureServer> server_;
};

// A suite whose tests fetch from sites in one lab, shared by the suite's
// tests: each test runs on the lab's client side and starts the sites it
// needs with serve(). Skips when no lab can be built here.
class LabSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lab_ = NetnsLab::create(why_).release(); }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }
  void SetUp() override {
    if (lab_ == nullptr) GTEST_SKIP() << why_;
    client_ = std::make_unique<EnterNetns>(lab_->client_fd());
  }
  void TearDown() override { client_.reset(); }

  std::unique_ptr<FixtureServer> serve(std::map<std::string, FixtureServer::Handler> routes) {
    return std::make_unique<FixtureServer>(*lab_, std::move(routes));
  }
  static FixtureServer::Handler fixed(Reply reply) {
    return [reply](const FixtureRequest&) { return reply; };
  }

  static inline NetnsLab* lab_ = nullptr;
  static inline std::string why_;
  std::unique_ptr<EnterNetns> client_;
};

}  // namespace moorlet::testing
