// Mesh requests as the web application answers them: the peer rule (an
// untrusted peer reaches only the shared list, a trusted one everything, the
// CSRF test included), requests without data, and records that cannot be
// read.
#include "web/site/mesh_requests.h"

#include <gtest/gtest.h>

#include "storage/settings.h"
#include "support/temp_database.h"
#include "web/kit/csrf.h"
#include "web/site/dispatcher.h"

namespace moorlet {
namespace {

// `token`, when not empty, goes in the cookie and the form, as a browser
// behind a remote gateway sends it.
RecordValue record(const std::string& method, const std::string& path, const std::string& token = "") {
  RecordValue value{{"method", method}, {"path", path}, {"query", RecordValue::object()},
                    {"body", RecordValue::object()}, {"gateway_host", ""}};
  if (!token.empty()) {
    value["cookies"] = RecordValue{{"_csrf", token}};
    value["body"] = RecordValue{{"_csrf", RecordValue::array({token})}};
  }
  return value;
}

// The token the instance hands a peer that comes without one.
std::string first_token(const WebContext& context) {
  const Response answer = response_from_value(answer_mesh_request(context, record("GET", "/api/sites"), false));
  const std::string* cookie = answer.headers.get("Set-Cookie");
  if (cookie == nullptr) return "<no cookie>";
  return cookie->substr(6, cookie->find(';') - 6);
}

bool is_peer_refusal(const Response& response) {
  return response.status == 403 && response.body.find(UNTRUSTED_PEER_MESSAGE) != std::string::npos;
}

TEST(MeshRequestsTest, UntrustedPeersReachOnlyTheSharedList) {
  const WebContext context;
  testing::TempDatabase database;
  const std::string token = first_token(context);
  struct Case {
    const char* name;
    RecordValue data;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"no data asks for the search page", nullptr, true},
      {"search page", record("GET", "/"), true},
      {"library", record("GET", "/pages"), true},
      {"settings", record("GET", "/style"), true},
      {"a missing page", record("GET", "/nowhere"), true},
      {"a post with a valid token", record("POST", "/add", token), true},
      {"a post to the list", record("POST", "/api/sites", token), true},
      {"the list under another path", record("GET", "/api/sites/"), true},
      {"the list", record("GET", "/api/sites"), false},
      {"the list with cookies", record("GET", "/api/sites", token), false},
  };
  for (bool sharing : {false, true}) {
    set_setting("sharing_enabled", sharing ? "1" : "0");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sharing ? ", sharing on" : ", sharing off"));
      Response answer = response_from_value(answer_mesh_request(context, c.data, false));
      if (c.refused) {
        EXPECT_TRUE(is_peer_refusal(answer)) << answer.status << " " << answer.body.substr(0, 200);
        EXPECT_NE(answer.headers.get("Content-Security-Policy"), nullptr);
      } else {
        // Exactly what the dispatcher gives a browser: the list, or its own
        // refusal when sharing is off.
        Response direct = dispatch_request(context, request_from_value(c.data));
        EXPECT_FALSE(is_peer_refusal(answer));
        EXPECT_EQ(answer.status, direct.status);
        EXPECT_EQ(answer.body, direct.body);
      }
    }
  }
}

TEST(MeshRequestsTest, TrustedPeersReachEveryRouteAsABrowserDoes) {
  const WebContext context;
  testing::TempDatabase database;
  // No data is the search page.
  Response search = response_from_value(answer_mesh_request(context, nullptr, true));
  EXPECT_EQ(search.status, 200);
  EXPECT_TRUE(search.content_type.starts_with("text/html"));
  EXPECT_NE(search.body.find("<form"), std::string::npos);

  EXPECT_EQ(response_from_value(answer_mesh_request(context, record("GET", "/pages"), true)).status, 200);
  EXPECT_EQ(response_from_value(answer_mesh_request(context, record("GET", "/nowhere"), true)).status, 404);

  // A post passes the CSRF test only with a token of this instance in both
  // cookie and form.
  const std::string token = first_token(context);
  ASSERT_EQ(token.size(), 64u) << token;
  Response posted = response_from_value(answer_mesh_request(context, record("POST", "/nowhere", token), true));
  EXPECT_EQ(posted.status, 404);
  for (const RecordValue& forged_record : {record("POST", "/nowhere"), record("POST", "/nowhere", std::string(64, 'a'))}) {
    Response forged = response_from_value(answer_mesh_request(context, forged_record, true));
    EXPECT_EQ(forged.status, 403);
    EXPECT_NE(forged.body.find("Invalid or missing CSRF token."), std::string::npos);
    EXPECT_FALSE(is_peer_refusal(forged));
  }
  // Behind a remote gateway the browser's origin travels in the record and is
  // checked against the gateway's host.
  RecordValue from_gateway = record("POST", "/nowhere", token);
  from_gateway["gateway_host"] = "localhost:8080";
  from_gateway["origin"] = "http://localhost:8080";
  EXPECT_EQ(response_from_value(answer_mesh_request(context, from_gateway, true)).status, 404);
  from_gateway["origin"] = "http://localhost:9999";
  EXPECT_EQ(response_from_value(answer_mesh_request(context, from_gateway, true)).status, 403);
  // A browser's token behind a remote gateway stays the browser's.
  const std::string* cookie = posted.headers.get("Set-Cookie");
  ASSERT_NE(cookie, nullptr);
  EXPECT_TRUE(cookie->starts_with("_csrf=" + token + ";"));
}

TEST(MeshRequestsTest, UnreadableRecordsGetABadRequestPage) {
  const WebContext context;
  testing::TempDatabase database;
  for (bool allowed : {false, true}) {
    for (const RecordValue& bad : {RecordValue("GET /"), RecordValue{{"method", 7}, {"path", "/api/sites"}},
                                   RecordValue{{"path", "/api/sites"}, {"query", "since"}}}) {
      SCOPED_TRACE(bad.dump());
      Response answer = response_from_value(answer_mesh_request(context, bad, allowed));
      EXPECT_EQ(answer.status, 400);
      EXPECT_NE(answer.body.find("The request could not be read."), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace moorlet
