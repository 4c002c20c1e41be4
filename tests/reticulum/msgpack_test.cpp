// The msgpack encodings other nodes hash and parse, and hostile input.
#include "reticulum/msgpack.h"

#include <gtest/gtest.h>

namespace reticulum {
namespace {

TEST(MsgpackTest, EncodesWithTheCanonicalChoices) {
  struct Case {
    Value value;
    const char* hex;
  };
  const Case cases[] = {
      {Value(nullptr), "c0"},
      {Value(true), "c3"},
      {Value(0), "00"},
      {Value(127), "7f"},
      {Value(128), "cc80"},
      {Value(256), "cd0100"},
      {Value(65536), "ce00010000"},
      {Value(uint64_t{1} << 32), "cf0000000100000000"},
      {Value(-1), "ff"},
      {Value(-32), "e0"},
      {Value(-33), "d0df"},
      {Value(-129), "d1ff7f"},
      {Value(-40000), "d2ffff63c0"},
      {Value(int64_t{-1} << 40), "d3ffffff0000000000"},
      {Value(0.05), "cb3fa999999999999a"},
      {Value(0.5), "cb3fe0000000000000"},  // a float32 would fit; float64 is still required
      {Value(2.0), "cb4000000000000000"},
      {Value("hi"), "a26869"},
      {binary_value({1, 2}), "c4020102"},
      {binary_value({}), "c400"},
      {Value::array(), "90"},
      {Value::object(), "80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(msgpack_pack(c.value)), c.hex) << c.value.dump();
  }
  EXPECT_EQ(to_hex(msgpack_pack(Value(std::string(32, 'a')))).substr(0, 4), "d920");
  EXPECT_EQ(to_hex(msgpack_pack(binary_value(Bytes(256, 0)))).substr(0, 6), "c50100");
  EXPECT_EQ(to_hex(msgpack_pack(Value::array({1, "a"}))), "9201a161");
  Value big = Value::array();
  for (int i = 0; i < 16; ++i) big.push_back(i);
  EXPECT_EQ(to_hex(msgpack_pack(big)).substr(0, 6), "dc0010");
}

TEST(MsgpackTest, MapsKeepInsertionOrder) {
  Value map = Value::object();
  map["t"] = 5;
  map["b"] = binary_value({9});
  map["a"] = nullptr;
  EXPECT_EQ(to_hex(msgpack_pack(map)), "83a17405a162c40109a161c0");
  EXPECT_EQ(msgpack_unpack(msgpack_pack(map)), map);
}

TEST(MsgpackTest, RoundTripsTheAnnounceAppData) {
  Bytes wire = from_hex("92c409416c6963655465737400");
  Value value = msgpack_unpack(wire);
  ASSERT_TRUE(value.is_array());
  EXPECT_EQ(bytes_of(value[0]), to_bytes("AliceTest"));
  EXPECT_TRUE(value[0].is_binary());
  EXPECT_EQ(value[1], 0);
  EXPECT_EQ(msgpack_pack(value), wire);
}

TEST(MsgpackTest, DecodesEveryWidth) {
  const char* wires[] = {"cc80", "cd0100", "ce00010000", "cf0000000100000000", "d0df", "d1ff7f", "d2ffff63c0",
                         "ca3f000000", "cb3fa999999999999a", "d90161", "da000161", "db0000000161", "c50001ff",
                         "c600000001ff", "dc000101", "dd0000000101", "de0001a16101", "df00000001a16101"};
  for (const char* wire : wires) {
    EXPECT_NO_THROW(msgpack_unpack(from_hex(wire))) << wire;
  }
  EXPECT_EQ(msgpack_unpack(from_hex("ca3f000000")).get<double>(), 0.5);
  EXPECT_EQ(msgpack_unpack(from_hex("d1ff7f")).get<int64_t>(), -129);
  // A bin map key (as some encoders write byte-string keys) reads as text.
  EXPECT_EQ(msgpack_unpack(from_hex("81c4016101"))["a"], 1);
}

TEST(MsgpackTest, RefusesMalformedInput) {
  const char* wires[] = {
      "",                  // nothing
      "92c0",              // array short of an element
      "c405aa",            // bin longer than the input
      "dd7fffffff",        // huge array count, no elements
      "df7fffffff",        // huge map count
      "c0c0",              // trailing bytes
      "c1",                // never-used type
      "d40100",            // ext types are not used by the network
      "8101c0",            // integer map key
      "cb3fa9",            // truncated float
  };
  for (const char* wire : wires) {
    EXPECT_THROW(msgpack_unpack(from_hex(wire)), MsgpackError) << wire;
  }
  Bytes deep(100000, 0x91);
  deep.push_back(0xC0);
  EXPECT_THROW(msgpack_unpack(deep), MsgpackError);
  Bytes ok(MSGPACK_MAX_DEPTH, 0x91);
  ok.push_back(0xC0);
  EXPECT_NO_THROW(msgpack_unpack(ok));
}

}  // namespace
}  // namespace reticulum
