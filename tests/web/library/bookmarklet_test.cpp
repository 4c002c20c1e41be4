// The bookmark endpoint and its token, driven through the dispatcher.
#include "web/library/bookmarklet.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "acquire/fetch_lab.h"
#include "base/errors.h"
#include "storage/settings.h"
#include "web/library_fixture.h"

namespace moorlet::testing {
namespace {

class Bookmark : public LibraryTest {
 protected:
  void SetUp() override { set_setting("semantic_search", "0"); }

  // GET /bookmark with the right token and `url` (query-encoded).
  Response bookmark(const std::string& url) const {
    return get("/bookmark", "token=" + get_bookmark_token() + "&url=" + url);
  }

  // Status, content type, the header that lets any site read the answer,
  // and the text.
  static std::string answer(const Response& r) {
    const std::string* origin = r.headers.get("Access-Control-Allow-Origin");
    return std::to_string(r.status) + " " + r.content_type + " " + (origin ? *origin : "<none>") +
           " " + r.body;
  }
};

TEST_F(Bookmark, TokenIsMadeOnceAndGuardsTheEndpoint) {
  // The first request on a new database creates the token and is refused:
  // its caller cannot know the token yet.
  EXPECT_EQ(answer(get("/bookmark", "url=https://example.com/")),
            "403 text/plain * error: invalid or missing token");
  const std::string token = get_setting("bookmark_token");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_EQ(get_bookmark_token(), token);

  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string refused[] = {
      "",
      "token=",
      "token=" + token.substr(1),
      "token=" + token + "0",
      "token=" + upper,
      "token=" + token.substr(0, 31) + "%C3%A9",
      "Token=" + token,
  };
  for (const std::string& query : refused) {
    EXPECT_EQ(answer(get("/bookmark", query + "&url=https://127.0.0.1/")),
              "403 text/plain * error: invalid or missing token")
        << query;
  }
  EXPECT_EQ(get_setting("bookmark_token"), token);
}

// Answers decided before any request leaves this machine.
TEST_F(Bookmark, RefusedAddresses) {
  struct {
    const char* url;
    const char* text;
  } cases[] = {
      {"", "error: invalid url"},
      {"%20", "error: invalid url"},
      {"ftp://example.com/", "error: invalid url"},
      {"example.com", "error: invalid url"},
      {"https://127.0.0.1/", "error: URL resolves to blocked address: 127.0.0.1"},
      {"https://", "error: No hostname in URL: https:///"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(bookmark(c.url)), std::string("200 text/plain * ") + c.text) << c.url;
  }
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 0);
  EXPECT_THROW(bookmark("https://example.com:abc/"), InvalidValue);
}

// The bookmarklet's window gets each answer, status and text unchanged, as a
// page it can show; only a success closes its window afterwards.
TEST_F(Bookmark, WindowViewShowsTheSameAnswerAsAPage) {
  const std::string token = get_bookmark_token();
  struct {
    const char* query;
    int status;
    const char* text;
  } cases[] = {
      {"view=window&url=https://example.com/", 403, "error: invalid or missing token"},
      {"view=window&token=TOKEN&url=ftp://example.com/", 200, "error: invalid url"},
      {"view=window&token=TOKEN&url=https://127.0.0.1/", 200,
       "error: URL resolves to blocked address: 127.0.0.1"},
  };
  for (const auto& c : cases) {
    std::string query = c.query;
    if (size_t at = query.find("TOKEN"); at != std::string::npos) query.replace(at, 5, token);
    const Response r = get("/bookmark", query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << c.query;
    const std::string* origin = r.headers.get("Access-Control-Allow-Origin");
    EXPECT_EQ(origin ? *origin : "<none>", "*") << c.query;
    EXPECT_EQ(content(r), std::string("<p id=\"bookmark-answer\">") + c.text + "</p>") << c.query;
  }
  // Any other view is the plain answer.
  EXPECT_EQ(answer(get("/bookmark", "view=page&url=https://example.com/")),
            "403 text/plain * error: invalid or missing token");
}

// A bookmarked page is saved afresh: a note it had is gone afterwards.
TEST_F(Bookmark, IndexesThePage) {
  std::string why;
  std::unique_ptr<SiteLab> sites = SiteLab::open(why);
  if (!sites) GTEST_SKIP() << why;
  context_.page_fetch = lab_fetch;
  sites->serve({{std::string(SITE_A) + " /post",
                 [](const FixtureRequest&) {
                   return http_reply("200 OK", html_page("A &lt;post&gt;", "", "text"));
                 }},
                {std::string(SITE_A) + " /down",
                 [](const FixtureRequest&) { return http_reply("503 Service Unavailable", ""); }},
                {std::string(SITE_A) + " /photo.jpg", [](const FixtureRequest&) {
                   return http_reply("200 OK", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11),
                                     {"Content-Type: image/jpeg"});
                 }}});
  add_page("https://example.com/post", "Old", "a note");

  EXPECT_EQ(answer(bookmark("http%3A%2F%2Fwww.example.com%2Fpost%3Futm_source%3Dx")),
            "200 text/plain * ok: A <post>");
  EXPECT_EQ(column("SELECT id || '|' || title || '|' || note FROM pages"),
            std::vector<std::string>{"1|A <post>|"});

  // A document without text is saved, and the answer says why it has none.
  EXPECT_EQ(answer(bookmark("https://example.com/photo.jpg")),
            "200 text/plain * ok: photo.jpg (saved without text: not a document Moorlet can read (image/jpeg))");
  EXPECT_EQ(count("SELECT count(*) FROM pages WHERE url = 'https://example.com/photo.jpg' AND body = ''"), 1);
  {
    PooledConnection db = get_db();
    db->exec("DELETE FROM pages WHERE url = 'https://example.com/photo.jpg'");
    db->commit();
  }

  const Response failed = bookmark("https://example.com/down");
  EXPECT_EQ(failed.status, 200);
  EXPECT_TRUE(failed.body.starts_with("error: 503")) << failed.body;
  EXPECT_EQ(count("SELECT count(*) FROM pages"), 1);

  // In the bookmarklet's window the title is escaped, and the page closes
  // its window a moment after a success; a failure stays to be read.
  const std::string window = content(bookmark("https://example.com/post&view=window"));
  EXPECT_TRUE(window.starts_with("<p id=\"bookmark-answer\">ok: A &lt;post&gt;</p><script>")) << window;
  EXPECT_TRUE(contains(window, "window.close()")) << window;
  const std::string failed_window = content(bookmark("https://example.com/down&view=window"));
  EXPECT_TRUE(failed_window.starts_with("<p id=\"bookmark-answer\">error: 503")) << failed_window;
  EXPECT_FALSE(contains(failed_window, "<script")) << failed_window;
}

// The real fetcher and a site that speaks only plain HTTP: the page the
// bookmarklet sends as http:// is read over plain HTTP, an https:// one is
// not.
TEST_F(Bookmark, ReadsASiteWithoutHttpsFromItsHttpAddress) {
  std::string why;
  std::unique_ptr<SiteLab> sites = SiteLab::open(why);
  if (!sites) GTEST_SKIP() << why;
  context_.page_fetch = [](std::string_view url) { return fetch_page_with(url, lab_resolve); };
  sites->serve({{std::string(SITE_A) + " /plain", [](const FixtureRequest&) {
                   return http_reply("200 OK", html_page("Plain", "", "text"));
                 }}});
  const Response failed = bookmark("https://example.com/plain");
  EXPECT_TRUE(failed.body.starts_with("error: Could not fetch https://example.com/plain")) << failed.body;
  EXPECT_EQ(answer(bookmark("http://example.com/plain")), "200 text/plain * ok: Plain");
  EXPECT_EQ(column("SELECT url FROM pages"), std::vector<std::string>{"https://example.com/plain"});
}

}  // namespace
}  // namespace moorlet::testing
