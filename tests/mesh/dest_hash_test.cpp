// Typed destination hashes: which brackets go, what is judged, in what order.
#include "mesh/dest_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moorlet {
namespace {

TEST(DestHashTest, StripHashBracketsRemovesEveryAngleBracketAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<0123abcd>", "0123abcd"}, {"0123abcd", "0123abcd"}, {" <a<b>>c ", " abc "}, {"<>", ""}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(strip_hash_brackets(input), expected) << input;
}

TEST(DestHashTest, ReadsTypedHashesLengthFirstThenDigits) {
  const std::string hex = "0123456789abcdefABCDEF0123456789";
  struct Case {
    std::string typed;
    std::string digits;
    DestHashFault fault;
  };
  const std::vector<Case> cases = {
      {hex, hex, DestHashFault::NONE},
      {"<" + hex + ">", hex, DestHashFault::NONE},
      {"<<" + hex.substr(0, 16) + "><" + hex.substr(16) + ">>", hex, DestHashFault::NONE},
      {hex.substr(1), hex.substr(1), DestHashFault::WRONG_LENGTH},
      {hex + "0", hex + "0", DestHashFault::WRONG_LENGTH},
      {"g" + hex.substr(2), "g" + hex.substr(2), DestHashFault::WRONG_LENGTH},  // 31 with a "g"
      {"g" + hex.substr(1), "g" + hex.substr(1), DestHashFault::NOT_HEX},
      {" " + hex.substr(1), " " + hex.substr(1), DestHashFault::NOT_HEX},  // white space is the caller's
      {"", "", DestHashFault::WRONG_LENGTH},
  };
  for (const Case& c : cases) {
    const TypedDestHash read = read_dest_hash(c.typed);
    EXPECT_EQ(read.digits, c.digits) << c.typed;
    EXPECT_EQ(read.fault, c.fault) << c.typed;
  }
  // Taken as they stand, brackets count as characters.
  EXPECT_EQ(dest_hash_fault("<" + hex.substr(2) + ">"), DestHashFault::NOT_HEX);
}

}  // namespace
}  // namespace moorlet
