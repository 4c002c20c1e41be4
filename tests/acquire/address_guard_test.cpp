// The address guard: which addresses are refused, directly and after a
// redirect, what the guard says, and that it decides on the addresses a name
// resolves to rather than on the name.
#include "acquire/address_guard.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include "acquire/fetcher.h"
#include "base/errors.h"
#include "fetch_lab.h"

namespace moorlet {
namespace {

IpAddress ip(const char* text) {
  auto address = IpAddress::parse(text);
  EXPECT_TRUE(address) << text;
  return address.value_or(IpAddress());
}

struct GuardCase {
  const char* address;
  const char* network;  // nullptr: allowed
};

const GuardCase GUARD_CASES[] = {
    {"127.0.0.1", "127.0.0.0/8"},       {"127.255.255.255", "127.0.0.0/8"},
    {"10.1.2.3", "10.0.0.0/8"},         {"172.16.0.1", "172.16.0.0/12"},
    {"172.31.255.255", "172.16.0.0/12"}, {"172.32.0.1", nullptr},
    {"172.15.255.255", nullptr},        {"192.168.1.1", "192.168.0.0/16"},
    {"192.169.0.1", nullptr},           {"169.254.169.254", "169.254.0.0/16"},
    {"0.0.0.0", "0.0.0.0/8"},           {"0.255.255.255", "0.0.0.0/8"},
    {"1.0.0.0", nullptr},               {"8.8.8.8", nullptr},
    {"100.64.0.1", "100.64.0.0/10"},    {"100.100.100.200", "100.64.0.0/10"},
    {"100.127.255.255", "100.64.0.0/10"}, {"100.63.255.255", nullptr},
    {"100.128.0.0", nullptr},           {"192.0.0.8", "192.0.0.0/24"},
    {"192.0.0.255", "192.0.0.0/24"},    {"192.0.1.0", nullptr},
    {"198.18.0.1", "198.18.0.0/15"},    {"198.19.255.255", "198.18.0.0/15"},
    {"198.17.255.255", nullptr},        {"198.20.0.0", nullptr},
    {"224.0.0.251", "224.0.0.0/4"},     {"239.255.255.250", "224.0.0.0/4"},
    {"223.255.255.255", nullptr},       {"240.0.0.1", "240.0.0.0/4"},
    {"255.255.255.254", "240.0.0.0/4"}, {"255.255.255.255", "255.255.255.255/32"},
    // Documentation networks lead nowhere, and the test lab lives in one.
    {"192.0.2.1", nullptr},             {"198.51.100.7", nullptr},
    {"203.0.113.2", nullptr},           {"2001:db8::1", nullptr},
    {"3fff::1", nullptr},
    {"::1", "::1/128"},                 {"::", "::/128"},
    {"fc00::1", "fc00::/7"},            {"fdff:ffff::1", "fc00::/7"},
    {"fe00::1", nullptr},               {"fe80::1", "fe80::/10"},
    {"febf:ffff::1", "fe80::/10"},      {"fec0::1", "fec0::/10"},
    {"feff:ffff::1", "fec0::/10"},      {"ff02::1", "ff00::/8"},
    {"100::1", "100::/64"},             {"100:0:0:1::1", "100:0:0:1::/64"},
    {"100:0:0:2::1", nullptr},          {"2001:2::1", "2001:2::/48"},
    {"2001::1", "2001::/23"},           {"2001:1ff:ffff::1", "2001::/23"},
    {"2001:200::1", nullptr},           {"5f00::1", "5f00::/16"},
    {"2606:4700::1111", nullptr},
    // IPv6 forms that carry an IPv4 address are judged by it as well:
    // IPv4-mapped, IPv4-compatible, 6to4 and both NAT64 prefixes.
    {"::ffff:127.0.0.1", "127.0.0.0/8"}, {"::ffff:10.0.0.1", "10.0.0.0/8"},
    {"::ffff:0.0.0.0", "0.0.0.0/8"},    {"::ffff:100.100.100.200", "100.64.0.0/10"},
    {"::ffff:8.8.8.8", nullptr},        {"::127.0.0.1", "127.0.0.0/8"},
    {"::2", "0.0.0.0/8"},               {"::8.8.8.8", nullptr},
    {"2002:7f00:1::1", "127.0.0.0/8"},  {"2002:a9fe:a9fe::", "169.254.0.0/16"},
    {"2002:808:808::1", nullptr},       {"64:ff9b::7f00:1", "127.0.0.0/8"},
    {"64:ff9b::a9fe:a9fe", "169.254.0.0/16"}, {"64:ff9b::6464:64c8", "100.64.0.0/10"},
    {"64:ff9b::808:808", nullptr},      {"64:ff9b:1::a00:1", "10.0.0.0/8"},
    {"64:ff9b:1:ffff::c0a8:1", "192.168.0.0/16"}, {"64:ff9b:1::808:808", nullptr},
    {"64:ff9b::cb00:7102", nullptr},
};

TEST(AddressGuard, BlocksInternalNetworksOnly) {
  for (const GuardCase& c : GUARD_CASES) {
    auto network = blocked_network_of(ip(c.address));
    if (c.network == nullptr) {
      EXPECT_FALSE(network) << c.address << " in " << network.value_or("");
    } else {
      EXPECT_EQ(network.value_or("allowed"), c.network) << c.address;
    }
  }
}

// A redirect to each address of the table, followed as the fetcher, the link
// check and follow-the-move follow redirects: the guard asks again before it.
class AddressGuardAfterRedirect : public testing::LabSuite {};

TEST_F(AddressGuardAfterRedirect, RefusesTheSameAddresses) {
  std::map<std::string, testing::FixtureServer::Handler> routes;
  for (std::size_t i = 0; i < std::size(GUARD_CASES); ++i) {
    const IpAddress address = ip(GUARD_CASES[i].address);
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    routes[std::string(testing::SITE_A) + " /to/" + std::to_string(i)] =
        fixed(testing::redirect_reply(302, "http://" + host + "/"));
  }
  auto server = serve(routes);
  for (std::size_t i = 0; i < std::size(GUARD_CASES); ++i) {
    const GuardCase& c = GUARD_CASES[i];
    const std::size_t before = server->requests().size();
    std::string error;
    try {
      fetch_page("http://" + std::string(testing::SITE_A) + "/to/" + std::to_string(i));
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The allowed ones lead out of the lab, where nothing answers.
    const std::string refusal = "URL resolves to blocked address: " + ip(c.address).to_string();
    if (c.network == nullptr) {
      EXPECT_NE(error, refusal) << c.address;
      continue;
    }
    EXPECT_EQ(error, refusal) << c.address;
    EXPECT_EQ(server->requests().size() - before, 1u) << c.address;
  }
}

TEST(AddressGuard, ParsesAndPrintsAddressesAndNetworks) {
  EXPECT_EQ(ip("2001:DB8:0:0::1").to_string(), "2001:db8::1");
  EXPECT_EQ(ip("::ffff:127.0.0.1").to_string(), "::ffff:127.0.0.1");
  EXPECT_EQ(ip("::ffff:127.0.0.1").mapped_v4()->to_string(), "127.0.0.1");
  EXPECT_FALSE(ip("::127.0.0.1").mapped_v4());
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "example.com", "::g", "1.2.3.4 "}) {
    EXPECT_FALSE(IpAddress::parse(bad)) << bad;
  }
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.1/8", "::/129", "fe80::/x", "10.0.0.0/"}) {
    EXPECT_FALSE(IpNetwork::parse(bad)) << bad;
  }
  auto net = IpNetwork::parse("172.16.0.0/12");
  ASSERT_TRUE(net);
  EXPECT_FALSE(net->contains(ip("::ffff:172.16.0.1")));  // families never mix
}

// A resolver that answers from a table and records what it was asked.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> table;
  std::vector<std::pair<std::string, int>> asked;

  Resolver get() {
    return [this](const std::string& host, int port) {
      asked.emplace_back(host, port);
      std::vector<IpAddress> out;
      for (const auto& text : table[host]) out.push_back(*IpAddress::parse(text));
      return out;
    };
  }
};

TEST(AddressGuard, ReportsEachRefusalWithItsMessage) {
  FakeResolver dns;
  dns.table["public.test"] = {"203.0.113.7", "2001:db8::7"};
  dns.table["mixed.test"] = {"203.0.113.7", "10.1.2.3", "127.0.0.1"};
  dns.table["loop6.test"] = {"::1"};
  struct {
    const char* url;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {"https://public.test/page", nullptr},
      {"http://WWW.Public.test:8080/", nullptr},
      {"https://mixed.test/", "URL resolves to blocked address: 10.1.2.3"},
      {"https://loop6.test/", "URL resolves to blocked address: ::1"},
      {"https://missing.test/", "Cannot resolve hostname: missing.test"},
      {"reticulum:0123456789abcdef0123456789abcdef",
       "No hostname in URL: reticulum:0123456789abcdef0123456789abcdef"},
      {"https:///path", "No hostname in URL: https:///path"},
      {"https://user@:8080/", "No hostname in URL: https://user@:8080/"},
  };
  dns.table["www.public.test"] = {"203.0.113.8"};
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(vet_url_target(c.url, dns.get())) << c.url;
      continue;
    }
    try {
      vet_url_target(c.url, dns.get());
      ADD_FAILURE() << c.url << " was allowed";
    } catch (const InvalidValue& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_THROW(vet_url_target("https://public.test:99999/", dns.get()), InvalidValue);
}

TEST(AddressGuard, AsksForTheUrlsPortOrTheSchemeDefault) {
  FakeResolver dns;
  dns.table["h.test"] = {"203.0.113.7"};
  auto resolve = dns.get();
  EXPECT_EQ(vet_url_target("https://h.test/", resolve).port, 443);
  EXPECT_EQ(vet_url_target("http://h.test/", resolve).port, 80);
  EXPECT_EQ(vet_url_target("http://h.test:0/", resolve).port, 80);
  FetchTarget t = vet_url_target("https://user:pw@H.TEST:8443/", resolve);
  EXPECT_EQ(t.host, "h.test");
  EXPECT_EQ(t.port, 8443);
  ASSERT_EQ(t.addresses.size(), 1u);
  EXPECT_EQ(dns.asked.back(), std::make_pair(std::string("h.test"), 8443));
}

TEST(AddressGuard, SystemResolverRefusesLoopbackInEveryNumericSpelling) {
  // Numeric hosts resolve without any network traffic.
  for (const char* url : {"http://127.0.0.1/", "http://127.1:8080/", "http://2130706433/",
                          "http://0x7f.0.0.1/", "http://[::1]/", "http://[::ffff:127.0.0.1]/",
                          "http://0.0.0.0/", "http://[::]/", "http://10.0.0.1/"}) {
    EXPECT_THROW(validate_url_target(url), InvalidValue) << url;
  }
  EXPECT_NO_THROW(validate_url_target("http://203.0.113.9/"));
}

}  // namespace
}  // namespace moorlet
