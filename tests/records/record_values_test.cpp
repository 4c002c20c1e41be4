/*
 * Checks that requests and responses keep their contents when turned into a RecordValue, packed to
 * msgpack bytes and read back. The round-trip tests convert a filled struct, pass it through
 * over_the_wire and compare the fields of the rebuilt one. The others hand the readers values
 * built by hand, to pin down defaults, accepted variants and the shapes that throw InvalidValue.
 */
#include "records/record_values.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "reticulum/msgpack.h"

namespace moorlet {
namespace {

// Goes through real packed bytes, so a field that msgpack could not carry would show up as a
// difference in the caller's comparison.
RecordValue over_the_wire(const RecordValue& value) {
  return reticulum::msgpack_unpack(reticulum::msgpack_pack(value));
}

TEST(RecordValues, RequestSurvivesTheWire) {
  Request request;
  request.method = "POST";
  request.path = "/edit/3";
  request.query.add("q", "a b");
  request.body.add("urls", "https://a.example/");
  request.body.add("urls", "https://b.example/");
  request.body.add("_csrf", "tok");
  request.cookies["_csrf"] = "tok";
  request.gateway_host = "localhost:8080";

  RecordValue value = over_the_wire(request_to_value(request));
  // The exact text also fixes the key order and the shapes: form values are lists even when
  // single, cookies are plain strings, and the unset origin and fetch_site leave no key.
  EXPECT_EQ(value.dump(),
            R"({"method":"POST","path":"/edit/3","query":{"q":["a b"]},)"
            R"("body":{"urls":["https://a.example/","https://b.example/"],"_csrf":["tok"]},)"
            R"("cookies":{"_csrf":"tok"},"gateway_host":"localhost:8080"})");
  Request back = request_from_value(value);
  EXPECT_EQ(back.method, request.method);
  EXPECT_EQ(back.path, request.path);
  EXPECT_EQ(back.query, request.query);
  EXPECT_EQ(back.body, request.body);
  EXPECT_EQ(back.cookies, request.cookies);
  EXPECT_EQ(back.gateway_host, request.gateway_host);
  EXPECT_EQ(back.origin, std::nullopt);
  EXPECT_EQ(back.fetch_site, std::nullopt);

  // A browser's word on where its request comes from travels with it, so the
  // instance behind a remote gateway can check it.
  request.origin = "http://localhost:8080";
  request.fetch_site = "same-origin";
  back = request_from_value(over_the_wire(request_to_value(request)));
  EXPECT_EQ(back.origin, request.origin);
  EXPECT_EQ(back.fetch_site, request.fetch_site);
  // An absent origin reads as nullopt, but one that is present must be a string.
  EXPECT_THROW(request_from_value(RecordValue::parse(R"({"origin":7})")), InvalidValue);
}

TEST(RecordValues, MissingRequestKeysTakeTheirDefaults) {
  Request request = request_from_value(RecordValue::object());
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/");
  EXPECT_TRUE(request.query.empty());
  EXPECT_TRUE(request.cookies.empty());

  // Empty values are dropped as the form decoder drops them.
  Request sparse = request_from_value(RecordValue::parse(R"({"query":{"since":[""],"q":"x"}})"));
  // The query mixes both accepted forms, a list and a bare string: "since" holds one empty string
  // and vanishes, while "q" reads as "x".
  EXPECT_FALSE(sparse.query.contains("since"));
  EXPECT_EQ(sparse.query.first_or("q"), "x");
}

TEST(RecordValues, ResponseSurvivesTheWireAndAcceptsByteBodies) {
  Response response;
  response.status = 403;
  response.content_type = "application/json";
  response.body = "{\"error\": \"sharing disabled\"}";
  response.headers.set("Access-Control-Allow-Origin", "*");
  response.headers.set("Set-Cookie", "_csrf=x");
  Response back = response_from_value(over_the_wire(response_to_value(response)));
  EXPECT_EQ(back.status, 403);
  EXPECT_EQ(back.content_type, response.content_type);
  EXPECT_EQ(back.body, response.body);
  EXPECT_EQ(back.headers, response.headers);

  RecordValue bytes = RecordValue::object();
  bytes["body"] = reticulum::binary_value({0x00, 0xff});
  // The explicit length 2 is needed because the first byte is zero, where a plain C string would
  // end.
  EXPECT_EQ(response_from_value(bytes).body, std::string("\0\xff", 2));
}

TEST(RecordValues, WrongKindsAreRefused) {
  for (const char* text : {R"([1])", R"({"method":5})", R"({"query":["a"]})", R"({"body":{"a":[1]}})",
                           R"({"cookies":"x"})"}) {
    EXPECT_THROW(request_from_value(RecordValue::parse(text)), InvalidValue) << text;
  }
  // 70000 is a number like a valid status, so that case is refused for its size, not its kind.
  for (const char* text : {R"("x")", R"({"status":"200"})", R"({"status":70000})", R"({"headers":[1]})"}) {
    EXPECT_THROW(response_from_value(RecordValue::parse(text)), InvalidValue) << text;
  }
}

}  // namespace
}  // namespace moorlet
