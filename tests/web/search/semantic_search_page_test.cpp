// The search page and the cached copy with semantic search on, with the
// stand-in embedding model of the semantic tests: operators filter what the
// semantic path adds, its pages show their best chunk, and similar pages
// come from the page's own embeddings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "semantic/model_files.h"
#include "semantic/semantic_fixture.h"
#include "semantic/vector_store.h"
#include "storage/settings.h"
#include "storage/tags.h"
#include "web/site/dispatcher.h"

namespace moorlet::testing {
namespace {

// Concepts (see semantic_fixture.h) and cosines with the query "kitten"
// (feline 1, query prefix 1): friends feline 4 (0.707), shop feline 3 and
// vehicle 1 (0.671), road vehicle 4 (0). Keyword ranking of "kitten*": shop.
class SemanticSearchPage : public SemanticTest {
 protected:
  SemanticSearchPage() {
    set_setting("semantic_search", "1");
    set_setting("use_reranker", "0");
    friends = index("https://a.example/friends", "Feline friends", "My cat and other cats are the best pets.", "pets");
    shop = index("https://b.example/shop", "Pet shop", "Kittens and cats for sale, plus a car.", "");
    road = index("https://b.example/road", "Road notes", "The truck engine and the car motor need care.", "");
  }

  int64_t index(const std::string& url, const std::string& title, const std::string& body, const std::string& tags) {
    PooledConnection db = get_db();
    db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, ?)").bind_all(url, title, body).run();
    const int64_t id = db->last_insert_rowid();
    set_page_tags(id, tags, *db);
    db->commit();
    store_embeddings(id, title, body, *db);
    return id;
  }

  static std::string page(const std::string& path, const std::string& q) {
    Request request;
    request.path = path;
    if (!q.empty()) request.query.add("q", q);
    request.cookies["_csrf"] = "token";
    return dispatch_request(WebContext{}, request).body;
  }

  // The result addresses of a search, in order.
  static std::vector<std::string> results(const std::string& q) {
    const std::string html = page("/", q);
    const std::string open = "<div class=\"result\"><a href=\"";
    std::vector<std::string> urls;
    for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
      const size_t begin = at + open.size();
      urls.push_back(html.substr(begin, html.find('"', begin) - begin));
    }
    return urls;
  }

  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  int64_t friends = 0, shop = 0, road = 0;
};

TEST_F(SemanticSearchPage, OperatorsFilterWhatTheSemanticPathAdds) {
  using Urls = std::vector<std::string>;
  EXPECT_EQ(results("kitten"), (Urls{"https://b.example/shop", "https://a.example/friends", "https://b.example/road"}));
  EXPECT_EQ(results("kitten site:a.example"), (Urls{"https://a.example/friends"}));
  EXPECT_EQ(results("kitten tag:pets"), (Urls{"https://a.example/friends"}));
  EXPECT_EQ(results("kitten -cats"), (Urls{"https://b.example/road"}));
  EXPECT_EQ(results("kitten \"car motor\""), (Urls{"https://b.example/road"}));
  // Filters alone have nothing to embed: the newest pages that pass.
  EXPECT_EQ(results("site:b.example"), (Urls{"https://b.example/road", "https://b.example/shop"}));
}

TEST_F(SemanticSearchPage, SemanticResultsShowTheirBestChunk) {
  const std::string html = page("/", "kitten");
  EXPECT_TRUE(contains(html, "<div class=\"snippet\"><mark>Kittens</mark> and cats for sale, plus a car.</div>"))
      << html;
  EXPECT_TRUE(contains(html, "<div class=\"snippet\">My cat and other cats are the best pets.</div>")) << html;
}

TEST_F(SemanticSearchPage, SimilarPagesByTheirOwnEmbeddings) {
  // Only stored vectors are needed: not the model.
  forget_loaded_model();
  std::filesystem::remove_all(model_dir());
  const std::string html = page("/page/" + std::to_string(friends), "");
  EXPECT_TRUE(contains(html, "<h2>similar pages</h2><ul><li><a href=\"/page/" + std::to_string(shop) +
                                 "\">Pet shop</a> <small>(https://b.example/shop)</small></li><li><a href=\"/page/" +
                                 std::to_string(road) + "\">Road notes</a>"))
      << html;

  // Semantic search off: by distinctive words, of which only "cats" is on
  // another page (the shop's).
  set_setting("semantic_search", "0");
  const std::string by_words = page("/page/" + std::to_string(friends), "");
  EXPECT_TRUE(contains(by_words, "<h2>similar pages</h2><ul><li><a href=\"/page/" + std::to_string(shop) + "\"")) << by_words;
  EXPECT_FALSE(contains(by_words, "Road notes</a>")) << by_words;
}

}  // namespace
}  // namespace moorlet::testing
