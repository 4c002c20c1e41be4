// The shared list at GET /api/sites: refusal with sharing off, full and
// delta listings, private pages, the cap, and the exact document text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/mesh_constants.h"
#include "storage/settings.h"
#include "web/kit/json.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

// Stores pages, asks /api/sites for them and compares the parsed JSON or its exact text. Sharing
// is switched on before each test, so the refusal test has to switch it off again. Tests date
// pages by id, which follows the order of insertion.
class ApiSites : public LibraryTest {
 protected:
  void SetUp() override { set_setting("sharing_enabled", "1"); }

  // Overwrites whatever date the insert left in the row; nullptr stores SQL NULL, not an empty
  // string. The commit makes the change visible to the connection that serves the request.
  static void set_modified(int64_t id, const char* when) {
    PooledConnection db = get_db();
    if (when == nullptr) {
      db->prepare("UPDATE pages SET last_modified = NULL WHERE id = ?").bind(1, id).run();
    } else {
      db->prepare("UPDATE pages SET last_modified = ? WHERE id = ?").bind_all(when, id).run();
    }
    db->commit();
  }

  ordered_json listing(const std::string& query = "") const {
    Response r = get("/api/sites", query);
    EXPECT_EQ(r.status, 200) << r.body;
    return ordered_json::parse(r.body);
  }

  // Keeps the order of the listing, so comparing the result checks sorting as well as content.
  static std::vector<std::string> urls_of(const ordered_json& sites) {
    std::vector<std::string> urls;
    for (const auto& site : sites) urls.push_back(site["url"].get<std::string>());
    return urls;
  }
};

TEST_F(ApiSites, SharingOffRefusesEveryListing) {
  set_setting("sharing_enabled", "0");
  add_page("https://example.com/", "Home");
  // The first query asks for a full listing, the second for a delta; both get the same refusal
  // although a page exists.
  for (const char* query : {"", "since=2020-01-01T00:00:00"}) {
    Response r = get("/api/sites", query);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, "{\n  \"error\": \"sharing disabled\"\n}");
    ASSERT_NE(r.headers.get("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.headers.get("Content-Security-Policy"), nullptr);
  }
}

TEST_F(ApiSites, EmptyFullListing) {
  set_setting("site_name", "Ad\u00e9");
  Response r = get("/api/sites");
  EXPECT_EQ(r.body,
            "{\n  \"name\": \"Ad\\u00e9\",\n  \"sites\": [],\n  \"all_urls\": []\n}");
  EXPECT_EQ(*r.headers.get("Access-Control-Allow-Origin"), "*");
}

TEST_F(ApiSites, FullListingDocument) {
  // Tags come back in lower case and sorted: "Web, mesh" is listed as mesh, web.
  add_page("https://example.com/a", "A", "note a", "Web, mesh");
  add_page("https://example.com/secret", "S", "", "private, web");
  {
    PooledConnection db = get_db();
    // A direct insert leaves title and note NULL, which the document shows as null, while a NULL
    // date becomes an empty string.
    db->exec("INSERT INTO pages (url, title, note) VALUES ('https://example.com/c', NULL, NULL)");
    db->commit();
  }
  set_modified(1, "2026-02-03T04:05:06");
  set_modified(3, nullptr);
  EXPECT_EQ(get("/api/sites").body,
            "{\n"
            "  \"name\": \"moorlet\",\n"
            "  \"sites\": [\n"
            "    {\n"
            "      \"url\": \"https://example.com/c\",\n"
            "      \"title\": null,\n"
            "      \"note\": null,\n"
            "      \"tags\": [],\n"
            "      \"last_modified\": \"\"\n"
            "    },\n"
            "    {\n"
            "      \"url\": \"https://example.com/a\",\n"
            "      \"title\": \"A\",\n"
            "      \"note\": \"note a\",\n"
            "      \"tags\": [\n"
            "        \"mesh\",\n"
            "        \"web\"\n"
            "      ],\n"
            "      \"last_modified\": \"2026-02-03T04:05:06\"\n"
            "    }\n"
            "  ],\n"
            "  \"all_urls\": [\n"
            "    \"https://example.com/c\",\n"
            "    \"https://example.com/a\"\n"
            "  ]\n"
            "}");
}

TEST_F(ApiSites, DeltaListings) {
  for (int i = 1; i <= 4; ++i) add_page("https://example.com/" + std::to_string(i), "p");
  set_modified(1, "2026-01-01T00:00:00");
  set_modified(2, "2026-01-02T00:00:00");
  set_modified(3, nullptr);  // never in a delta
  set_modified(4, "2026-01-03T00:00:00");
  add_page("https://example.com/private", "p", "", "private");
  set_modified(5, "2026-01-04T00:00:00");

  // The bound is exclusive: the first case leaves out page 1, dated that very instant. Blanks and
  // tabs around the value are trimmed, and a value of nothing else gives the full listing, where
  // the undated page 3 appears. Page 5 has the newest date but is private, so it is in no result.
  struct {
    std::string query;
    std::vector<std::string> urls;
    bool full;
  } cases[] = {
      {"since=2026-01-01T00:00:00",
       {"https://example.com/4", "https://example.com/2"}, false},
      {"since=%20%202026-01-02T00:00:00%09", {"https://example.com/4"}, false},
      {"since=2027-01-01T00:00:00", {}, false},
      {"since=%20%09",
       {"https://example.com/4", "https://example.com/3", "https://example.com/2",
        "https://example.com/1"},
       true},
  };
  for (const auto& c : cases) {
    ordered_json document = listing(c.query);
    EXPECT_EQ(urls_of(document["sites"]), c.urls) << c.query;
    EXPECT_EQ(document.contains("all_urls"), c.full) << c.query;
    if (c.full) {
      EXPECT_EQ(document["all_urls"].get<std::vector<std::string>>(), c.urls);
    }
  }
}

// The cap counts pages before private ones are left out: with one page over
// it and the newest private, the oldest is gone too.
TEST_F(ApiSites, CapAppliesBeforePrivatePagesAreLeftOut) {
  add_pages(MAX_API_SITES + 1);
  {
    PooledConnection db = get_db();
    set_page_tags(MAX_API_SITES + 1, "private", *db);
    db->commit();
  }
  ordered_json document = listing();
  // With a cap of 3 there would be pages 1 to 4: the newest three are 4, 3 and 2, and dropping
  // private 4 leaves two, 3 and 2.
  ASSERT_EQ(document["sites"].size(), static_cast<size_t>(MAX_API_SITES - 1));
  EXPECT_EQ(document["sites"].front()["url"], "https://example.com/" + std::to_string(MAX_API_SITES));
  EXPECT_EQ(document["sites"].back()["url"], "https://example.com/2");
  EXPECT_EQ(document["all_urls"], ordered_json(urls_of(document["sites"])));
}

}  // namespace
}  // namespace moorlet::testing
