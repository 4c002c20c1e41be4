// The indexer against real web sites: the fixture's scripted servers in a
// pair of network namespaces, reached by the real fetcher with its real
// address guard (see fetch_lab.h).
#include "acquire/indexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "acquire/fetch_lab.h"
#include "acquire/http_client.h"
#include "base/errors.h"
#include "semantic/embedding_model.h"
#include "semantic/model_files.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "support/temp_database.h"

namespace moorlet::testing {
namespace {

class IndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sites_ = SiteLab::open(why);
    if (!sites_) GTEST_SKIP() << why;
    // Embedding would load the model; these tests are about the page rows.
    set_setting("semantic_search", "0");
  }

  void serve(std::map<std::string, FixtureServer::Handler> routes) {
    sites_->serve(std::move(routes));
  }

  // Every stored page and link as one text, to compare before and after.
  static std::string snapshot() {
    PooledConnection db = get_db();
    std::string out;
    Statement pages = db->prepare(
        "SELECT id, url, title, body, note, last_modified, summary, reticulum_dest FROM pages "
        "ORDER BY id");
    while (pages.step()) {
      for (int i = 0; i < pages.column_count(); ++i) out += pages.text(i) + "|";
      out += "\n";
    }
    Statement links = db->prepare("SELECT page_id, url, label FROM links ORDER BY id");
    while (links.step()) out += links.text(0) + "|" + links.text(1) + "|" + links.text(2) + "\n";
    return out;
  }

  static std::vector<std::string> column(const std::string& sql) {
    PooledConnection db = get_db();
    Statement select = db->prepare(sql);
    std::vector<std::string> values;
    while (select.step()) values.push_back(select.text(0));
    return values;
  }

  TempDatabase db_;
  std::unique_ptr<SiteLab> sites_;
};

// The second call reaches the first row through the canonical form: one row,
// the same id, every fetched column and the links replaced, the tags kept.
TEST_F(IndexerTest, ReindexUnderAnotherSpellingUpdatesTheSameRow) {
  std::atomic<int> version{1};
  // Descriptions counted in characters, not bytes: 21 gives a summary, 20
  // (40 bytes) does not.
  const std::string desc21 = "Ünïcödé described pg.", desc20 = "éééééééééééééééééééé";
  serve({{std::string(SITE_A) + " /a", [&](const FixtureRequest&) {
            if (version == 1) {
              return http_reply(
                  "200 OK",
                  html_page("First title", desc21,
                            "<p>alpha words</p><a href=\"/x\">X</a><a href=\"/y\"></a>"),
                  {"Content-Type: text/html; charset=utf-8"});
            }
            return http_reply(
                "200 OK",
                html_page("Second title", desc20, "<p>beta words</p><a href=\"/z\">Z</a>"),
                {"Content-Type: text/html; charset=utf-8"});
          }}});

  EXPECT_EQ(
      index_url(lab_fetch, "http://www.example.com/a/", "first note", "0123456789abcdef0123456789abcdef"),
      "First title");
  ASSERT_EQ(column("SELECT id FROM pages"), std::vector<std::string>{"1"});
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || note || '|' || summary || '|' || "
                   "reticulum_dest FROM pages"),
            std::vector<std::string>{"https://example.com/a|First title|first note|" + desc21 +
                                     "|0123456789abcdef0123456789abcdef"});
  EXPECT_EQ(column("SELECT body FROM pages").at(0), "First title alpha words X");
  EXPECT_TRUE(std::regex_match(column("SELECT last_modified FROM pages").at(0),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_EQ(column("SELECT page_id || '|' || url || '|' || label FROM links ORDER BY id"),
            (std::vector<std::string>{"1|http://example.com/x|X",
                                      "1|http://example.com/y|http://example.com/y"}));
  {
    PooledConnection db = get_db();
    set_page_tags(1, "kept", *db);
    db->commit();
  }

  version = 2;
  EXPECT_EQ(index_url(lab_fetch, "https://example.com/a?utm_source=feed"), "Second title");
  EXPECT_EQ(column("SELECT id || '|' || url || '|' || title || '|' || note || '|' || summary || "
                   "'|' || reticulum_dest FROM pages"),
            std::vector<std::string>{"1|https://example.com/a|Second title|||"});
  EXPECT_EQ(column("SELECT url FROM links"), std::vector<std::string>{"http://example.com/z"});
  // The full-text entry follows the new text.
  EXPECT_EQ(column("SELECT rowid FROM pages_fts WHERE pages_fts MATCH 'beta'"),
            std::vector<std::string>{"1"});
  EXPECT_TRUE(column("SELECT rowid FROM pages_fts WHERE pages_fts MATCH 'alpha'").empty());
  PooledConnection db = get_db();
  EXPECT_EQ(get_page_tags(1, *db), std::vector<std::string>{"kept"});
}

// A failed index, of a new address or of a saved page whose site now fails,
// writes nothing at all, and each failure keeps its kind and its text.
TEST_F(IndexerTest, FailureStoresNothing) {
  std::atomic<bool> broken{false};
  serve({{std::string(SITE_A) + " /page",
          [&](const FixtureRequest&) {
            if (broken) return http_reply("500 Internal Server Error", "<p>oops</p>");
            return http_reply("200 OK", html_page("Saved", "", "<a href=\"/next\">n</a>"));
          }},
         {std::string(SITE_A) + " /refused",
          [](const FixtureRequest&) { return http_reply("403 Forbidden", "<p>no</p>"); }},
         {std::string(SITE_A) + " /challenge",
          [](const FixtureRequest&) {
            return http_reply("200 OK", "<title>Just a moment...</title>");
          }},
         {std::string(SITE_A) + " /gone",
          [](const FixtureRequest&) { return http_reply("404 Not Found", "<p>gone</p>"); }},
         {std::string(SITE_A) + " /inside",
          [](const FixtureRequest&) { return redirect_reply(302, "http://127.0.0.1/admin"); }}});
  index_url(lab_fetch, "https://example.com/page", "my note");
  broken = true;
  const std::string before = snapshot();

  enum Kind { INVALID, BLOCKED, HTTP, CONNECTION };
  struct {
    const char* url;
    Kind kind;
    const char* text;  // the start of the error's text
  } cases[] = {
      {"https://example.com/page", HTTP, "500"},
      {"https://example.com/gone", HTTP, "404"},
      {"https://example.com/refused", BLOCKED, "Site blocks automated access: 403"},
      {"https://example.com/challenge", BLOCKED, "Site blocks automated access: 200"},
      {"https://example.com/inside", INVALID, "URL resolves to blocked address: 127.0.0.1"},
      {"https://127.0.0.1/", INVALID, "URL resolves to blocked address: 127.0.0.1"},
      {"https://nowhere.example/", INVALID, "Cannot resolve hostname: nowhere.example"},
      {"reticulum:0123456789ABCDEF0123456789abcdef", INVALID,
       "No hostname in URL: reticulum:0123456789ABCDEF0123456789abcdef"},
      {"https://example.com:99999/", INVALID, ""},
      {"https://example.com:8080/", CONNECTION, ""},  // nothing listens there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      index_url(lab_fetch, c.url, "new note", "0123456789abcdef0123456789abcdef");
      ADD_FAILURE() << "indexed";
    } catch (const InvalidValue& e) {
      EXPECT_EQ(c.kind, INVALID) << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with(c.text)) << e.what();
    } catch (const PermissionFailure& e) {
      EXPECT_EQ(c.kind, BLOCKED) << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with(c.text)) << e.what();
    } catch (const HttpError& e) {
      EXPECT_EQ(c.kind, HTTP) << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with(c.text)) << e.what();
    } catch (const ConnectionFailure& e) {
      EXPECT_EQ(c.kind, CONNECTION) << e.what();
    }
    EXPECT_EQ(snapshot(), before);
  }
}

// With semantic search on and a model that cannot be loaded, the page is
// still saved and its title returned.
TEST_F(IndexerTest, EmbeddingFailureLeavesThePageSaved) {
  set_setting("semantic_search", "1");
  // Files in place, so nothing is downloaded, but neither can be read.
  std::filesystem::create_directories(model_dir());
  for (const char* name : {"model.onnx", "tokenizer.json"}) {
    std::ofstream(model_dir() / name) << "not a model";
  }
  serve({{std::string(SITE_A) + " /a", [](const FixtureRequest&) {
            return http_reply("200 OK", html_page("Kept", "", "text <a href=\"/b\">b</a>"));
          }}});
  EXPECT_EQ(index_url(lab_fetch, "https://example.com/a"), "Kept");
  EXPECT_EQ(column("SELECT title FROM pages"), std::vector<std::string>{"Kept"});
  EXPECT_EQ(column("SELECT url FROM links"), std::vector<std::string>{"http://example.com/b"});
  EXPECT_TRUE(column("SELECT id FROM chunks").empty());
}

// When a page is read over plain HTTP: only for an http:// address whose own
// HTTPS request found no working HTTPS at the site. A stubbed fetch stands
// for the sites.
TEST(FetchAsGiven, FallsBackToPlainHttpOnlyForAnHttpAddressWithoutHttps) {
  const PageFetch fetch = [](std::string_view url) -> FetchedPage {
    const std::string u(url);
    if (u.starts_with("https://no-tls.test")) throw HttpsUnavailable("Could not fetch " + u + ": refused");
    if (u == "http://no-tls.test/gone") throw HttpError(404, "404 Client Error: Not Found for url: " + u);
    if (u.starts_with("https://late.test/")) throw ConnectionFailure("Could not fetch " + u + ": reset");
    if (u.starts_with("https://status.test/")) throw HttpError(500, "500 Server Error for url: " + u);
    if (u.starts_with("https://guarded.test/")) throw InvalidValue("URL resolves to blocked address: 10.0.0.1");
    return {"Page at " + u, "text", {}, ""};
  };
  struct {
    const char* url;
    const char* given;
    const char* outcome;  // the title and " (plain HTTP)", or the error
  } cases[] = {
      {"https://no-tls.test/a", "http://no-tls.test/a/", "Page at http://no-tls.test/a (plain HTTP)"},
      {"https://no-tls.test/a", "HTTP://www.No-TLS.test/a?utm_source=x", "Page at http://no-tls.test/a (plain HTTP)"},
      {"https://no-tls.test:8080/a", "http://no-tls.test:8080/a", "Page at http://no-tls.test:8080/a (plain HTTP)"},
      {"https://no-tls.test/gone", "http://no-tls.test/gone", "404 Client Error: Not Found for url: http://no-tls.test/gone"},
      // Never down from an https:// address, nor for other failures.
      {"https://no-tls.test/a", "https://no-tls.test/a", "Could not fetch https://no-tls.test/a: refused"},
      {"https://late.test/a", "http://late.test/a", "Could not fetch https://late.test/a: reset"},
      {"https://status.test/a", "http://status.test/a", "500 Server Error for url: https://status.test/a"},
      {"https://guarded.test/a", "http://guarded.test/a", "URL resolves to blocked address: 10.0.0.1"},
      {"https://fine.test/a", "http://fine.test/a", "Page at https://fine.test/a"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      const GivenFetch fetched = fetch_as_given(fetch, c.url, c.given);
      outcome = fetched.page.title + (fetched.plain_http ? " (plain HTTP)" : "");
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.given;
  }
}

// The write path alone, with the fetch stubbed: no network namespaces needed.
class IndexerWritePath : public ::testing::Test {
 protected:
  IndexerWritePath() {
    // A refused port on loopback: a model download, should one start, fails
    // at once and reaches nothing outside this machine.
    setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    forget_loaded_model();
  }

  // Every address answers with a page of a few hundred distinct words and
  // some links, so that each save writes a fair share of full-text index.
  PageFetch fetch_{[](std::string_view url) {
    FetchedPage page;
    page.title = "Page at " + std::string(url);
    for (int i = 0; i < 300; ++i) {
      page.body += "word" + std::to_string(std::hash<std::string_view>{}(url) % 100000 + i) + " ";
    }
    for (int i = 0; i < 5; ++i) {
      page.links.push_back({std::string(url) + "/link" + std::to_string(i), "link"});
    }
    page.description = "A description long enough to be kept as the summary.";
    return page;
  }};
  TempDatabase db_;
};

// Semantic search counts as off until the settings form switches it on, here
// as on the settings page: saving a page never looks for the model, so the
// model folder is not even made.
TEST_F(IndexerWritePath, SemanticSearchNeverSetLoadsNoModel) {
  EXPECT_EQ(index_url(fetch_, "https://example.com/a"), "Page at https://example.com/a");
  EXPECT_FALSE(std::filesystem::exists(model_dir()));
}

// Each save commits while the log may be checkpointed; no statement of the
// write path may hold a read snapshot across that commit, or every
// checkpoint stops one transaction short and the log grows for ever.
TEST_F(IndexerWritePath, ManySavesKeepTheWriteAheadLogBounded) {
  set_setting("semantic_search", "0");
  for (int i = 0; i < 1000; ++i) index_url(fetch_, "https://example.com/p" + std::to_string(i));
  const auto wal_bytes = std::filesystem::file_size(database_path() + "-wal");
  EXPECT_LT(wal_bytes, 8u << 20) << wal_bytes;
  PooledConnection db = get_db();
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM pages"), 1000);
}

}  // namespace
}  // namespace moorlet::testing
