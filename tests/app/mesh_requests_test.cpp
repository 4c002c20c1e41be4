// Mesh requests as the web application answers them: the peer rule (an
// untrusted peer reaches only the shared list, a trusted one everything, the
// CSRF test included), requests without data, and records that cannot be
// read.
#include "web/mesh_requests.h"

#include <gtest/gtest.h>

#include "storage/settings.h"
#include "support/temp_database.h"
#include "web/csrf.h"
#include "web/dispatcher.h"

namespace moorlet {
namespace {

const std::string TOKEN(64, 'a');

RecordValue record(const std::string& method, const std::string& path, bool with_csrf = false) {
  RecordValue value{{"method", method}, {"path", path}, {"query", RecordValue::object()},
                    {"body", RecordValue::object()}, {"gateway_host", ""}};
  if (with_csrf) {
    value["cookies"] = RecordValue{{"_csrf", TOKEN}};
    value["body"] = RecordValue{{"_csrf", RecordValue::array({TOKEN})}};
  }
  return value;
}

bool is_peer_refusal(const Response& response) {
  return response.status == 403 && response.body.find(UNTRUSTED_PEER_MESSAGE) != std::string::npos;
}

TEST(MeshRequestsTest, UntrustedPeersReachOnlyTheSharedList) {
  const WebContext context;
  testing::TempDatabase database;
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
      {"a post with a valid token", record("POST", "/add", true), true},
      {"a post to the list", record("POST", "/api/sites", true), true},
      {"the list under another path", record("GET", "/api/sites/"), true},
      {"the list", record("GET", "/api/sites"), false},
      {"the list with cookies", record("GET", "/api/sites", true), false},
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

  // A post passes the CSRF test only with the token in both cookie and form.
  Response posted = response_from_value(answer_mesh_request(context, record("POST", "/nowhere", true), true));
  EXPECT_EQ(posted.status, 404);
  Response forged = response_from_value(answer_mesh_request(context, record("POST", "/nowhere"), true));
  EXPECT_EQ(forged.status, 403);
  EXPECT_NE(forged.body.find("Invalid or missing CSRF token."), std::string::npos);
  EXPECT_FALSE(is_peer_refusal(forged));
  // A browser's token behind a remote gateway stays the browser's.
  const std::string* cookie = posted.headers.get("Set-Cookie");
  ASSERT_NE(cookie, nullptr);
  EXPECT_TRUE(cookie->starts_with("_csrf=" + TOKEN + ";"));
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
