// The owner's list of trusted identities: what the parser takes, and that
// nothing short of a whole, listed hash lets a peer in.
#include "mesh/allowed_identities.h"

#include <gtest/gtest.h>

#include "reticulum/bytes.h"

namespace moorlet {
namespace {

using reticulum::from_hex;
using reticulum::Identity;

const std::string A = "0123456789abcdef0123456789abcdef";
const std::string B = "fedcba9876543210fedcba9876543210";

TEST(AllowedIdentitiesTest, ParsesHashesBetweenCommasAndWhiteSpaceIgnoringTheRest) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {A, {A}},
      {A + "," + B, {A, B}},
      {" " + A + " ,\n\t" + B + ",, ", {A, B}},
      {"<" + A + ">", {A}},
      {"0123456789ABCDEF0123456789ABCDEF", {A}},
      // Not hashes: too short, too long, not hex, half-bracketed.
      {A.substr(1) + " " + A + "0 " + "g" + A.substr(1) + " <" + A, {}},
      {"friend " + B + " typo", {B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<reticulum::Bytes> expected;
    for (const auto& hex : c.expected) expected.push_back(from_hex(hex));
    EXPECT_EQ(parse_allowed_identities(c.text), expected);
  }
}

TEST(AllowedIdentitiesTest, OnlyAListedIdentityIsAllowed) {
  Identity listed = Identity::create();
  Identity other = Identity::create();
  const std::string hex = reticulum::to_hex(listed.hash());
  const std::string setting = B + ", <" + hex + ">";
  EXPECT_TRUE(is_allowed_identity(listed, setting));
  EXPECT_FALSE(is_allowed_identity(other, setting));
  EXPECT_FALSE(is_allowed_identity(std::nullopt, setting));
  EXPECT_FALSE(is_allowed_identity(listed, ""));
  // A prefix of the hash is no hash at all.
  EXPECT_FALSE(is_allowed_identity(listed, hex.substr(0, 30)));
}

}  // namespace
}  // namespace moorlet
