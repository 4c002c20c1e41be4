// The address guard: which addresses are refused, what the guard says, and
// that it decides on the addresses a name resolves to rather than on the name.
#include "acquire/address_guard.h"

#include <gtest/gtest.h>

#include <map>

#include "base/errors.h"

namespace moorlet {
namespace {

IpAddress ip(const char* text) {
  auto address = IpAddress::parse(text);
  EXPECT_TRUE(address) << text;
  return address.value_or(IpAddress());
}

TEST(AddressGuard, BlocksInternalNetworksOnly) {
  struct {
    const char* address;
    const char* network;  // nullptr: allowed
  } cases[] = {
      {"127.0.0.1", "127.0.0.0/8"},       {"127.255.255.255", "127.0.0.0/8"},
      {"10.1.2.3", "10.0.0.0/8"},         {"172.16.0.1", "172.16.0.0/12"},
      {"172.31.255.255", "172.16.0.0/12"}, {"172.32.0.1", nullptr},
      {"172.15.255.255", nullptr},        {"192.168.1.1", "192.168.0.0/16"},
      {"192.169.0.1", nullptr},           {"169.254.169.254", "169.254.0.0/16"},
      {"0.0.0.0", "0.0.0.0/8"},           {"0.255.255.255", "0.0.0.0/8"},
      {"1.0.0.0", nullptr},               {"8.8.8.8", nullptr},
      {"203.0.113.2", nullptr},           {"100.64.0.1", nullptr},
      {"::1", "::1/128"},                 {"::2", nullptr},
      {"fc00::1", "fc00::/7"},            {"fdff:ffff::1", "fc00::/7"},
      {"fe00::1", nullptr},               {"fe80::1", "fe80::/10"},
      {"febf:ffff::1", "fe80::/10"},      {"fec0::1", nullptr},
      {"::", "::/128"},                   {"2001:db8::1", nullptr},
      // IPv4-mapped addresses are judged as the IPv4 address they carry.
      {"::ffff:127.0.0.1", "127.0.0.0/8"}, {"::ffff:10.0.0.1", "10.0.0.0/8"},
      {"::ffff:0.0.0.0", "0.0.0.0/8"},    {"::ffff:8.8.8.8", nullptr},
  };
  for (const auto& c : cases) {
    auto network = blocked_network_of(ip(c.address));
    if (c.network == nullptr) {
      EXPECT_FALSE(network) << c.address << " in " << network.value_or("");
    } else {
      EXPECT_EQ(network.value_or("allowed"), c.network) << c.address;
    }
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
