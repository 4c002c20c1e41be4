// The one store of pages: what each policy writes and keeps, how tags meet a
// page's own, that a store is one transaction, and what each kind of page
// has embedded.
#include "acquire/page_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquire/text_hash.h"
#include "semantic/chunking.h"
#include "semantic/semantic_fixture.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"

namespace moorlet::testing {
namespace {

constexpr const char* OLD_TIME = "2001-02-03T04:05:06";

class PageStoreTest : public SemanticTest {
 protected:
  void SetUp() override { set_setting("semantic_search", "0"); }

  static PageToStore fetched(const std::string& url, const std::string& title) {
    PageToStore page;
    page.url = url;
    page.title = title;
    page.body = "body of " + title;
    page.summary = "summary of " + title;
    page.links = std::vector<PageLink>{{url + "link", "link of " + title}};
    page.note = "note of " + title;
    page.reticulum_dest = "dest of " + title;
    return page;
  }

  // Every column of every page, its links and keys, one line each.
  static std::string snapshot() {
    PooledConnection db = get_db();
    std::string out;
    Statement pages = db->prepare(
        "SELECT id, url, title, body, note, last_modified, summary, reticulum_dest FROM pages ORDER BY id");
    while (pages.step()) {
      for (int i = 0; i < pages.column_count(); ++i) out += pages.text(i) + "|";
      out += "\n";
    }
    Statement links = db->prepare("SELECT page_id, url, label FROM links ORDER BY id");
    while (links.step()) out += links.text(0) + "|" + links.text(1) + "|" + links.text(2) + "\n";
    Statement keys = db->prepare("SELECT page_id, url_key, ifnull(content_hash, '-') FROM page_keys");
    while (keys.step()) out += keys.text(0) + " " + keys.text(1) + " " + keys.text(2) + "\n";
    return out;
  }

  static void age_pages() {
    PooledConnection db = get_db();
    db->prepare("UPDATE pages SET last_modified = ?").bind(1, OLD_TIME).run();
    db->commit();
  }

  static std::string row(int64_t id) {
    PooledConnection db = get_db();
    Statement select = db->prepare(
        "SELECT url, title, body, note, last_modified = ?, summary, reticulum_dest, "
        "(SELECT group_concat(url || ' ' || label, ';') FROM links WHERE page_id = pages.id), "
        "(SELECT content_hash FROM page_keys WHERE page_id = pages.id) FROM pages WHERE id = ?");
    select.bind_all(OLD_TIME, id);
    if (!select.step()) return "<none>";
    std::string out;
    for (int i = 0; i < select.column_count(); ++i) out += select.text(i) + "|";
    return out;
  }

  static std::vector<std::string> tags(int64_t id) {
    PooledConnection db = get_db();
    return get_page_tags(id, *db);
  }
};

// REPLACE keeps the id and takes what is given; what is left out (here the
// links and the destination, as manual entry leaves them) stays, and a new
// page gets the defaults.
TEST_F(PageStoreTest, ReplaceTakesWhatIsGivenAndKeepsWhatIsLeftOut) {
  const std::string url = "https://example.com/a";
  ASSERT_EQ(store_page(fetched(url, "First"))->id, 1);
  age_pages();

  PageToStore typed;
  typed.url = url;
  typed.title = "Typed";
  typed.body = "typed text";
  typed.summary = "typed summary";
  typed.note = "";
  typed.source = PageSource::TYPED;
  const std::optional<StoredRow> stored = store_page(typed);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id, 1);
  EXPECT_TRUE(stored->written);
  EXPECT_EQ(row(1), url + "|Typed|typed text||0|typed summary|dest of First|" + url + "link link of First|" +
                        text_hash("typed text").value() + "|");

  typed.url = "https://example.com/b";
  typed.note.reset();
  EXPECT_EQ(row(store_page(typed)->id), typed.url + "|Typed|typed text||0|typed summary|||" + text_hash("typed text").value() + "|");
}

// KEEP leaves a saved page as it was, last_modified and all, but gives it
// the tags; a new address is inserted and keyed.
TEST_F(PageStoreTest, KeepLeavesASavedPageButForItsTags) {
  PageToStore first = fetched("https://example.com/a", "First");
  first.tags = "mesh";
  store_page(first);
  age_pages();
  const std::string before = snapshot();

  PageToStore again = fetched("https://example.com/a", "Again");
  again.when_saved = WhenSaved::KEEP;
  again.tags = "Web, mesh";
  again.tag_use = TagUse::ADD;
  const std::optional<StoredRow> kept = store_page(again);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, 1);
  EXPECT_FALSE(kept->written);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(tags(1), (std::vector<std::string>{"mesh", "web"}));

  again.url = "https://example.com/b";
  const std::optional<StoredRow> added = store_page(again);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->written);
  EXPECT_EQ(row(added->id), again.url + "|Again|body of Again|note of Again|0|summary of Again|dest of Again|" +
                                "https://example.com/alink link of Again|" + text_hash("body of Again").value() + "|");
}

// UPDATE_ONLY writes the saved page only while it is still saved under that
// address; otherwise it writes nothing, and never inserts.
TEST_F(PageStoreTest, UpdateOnlyWritesOnlyTheSavedPageAtItsAddress) {
  store_page(fetched("https://example.com/a", "First"));
  age_pages();
  const std::string before = snapshot();

  PageToStore fresh = fetched("https://example.com/a", "Fresh");
  fresh.note.reset();
  fresh.reticulum_dest.reset();
  fresh.when_saved = WhenSaved::UPDATE_ONLY;
  struct Case {
    int64_t id;
    const char* url;
  };
  for (const Case& c : {Case{1, "https://example.com/b"}, Case{2, "https://example.com/a"}}) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.url);
    fresh.page_id = c.id;
    fresh.url = c.url;
    EXPECT_FALSE(store_page(fresh));
    EXPECT_EQ(snapshot(), before);
  }

  fresh.page_id = 1;
  fresh.url = "https://example.com/a";
  const std::optional<StoredRow> stored = store_page(fresh);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->written);
  EXPECT_EQ(row(1), fresh.url + "|Fresh|body of Fresh|note of First|0|summary of Fresh|dest of First|" +
                        fresh.url + "link link of Fresh|" + text_hash("body of Fresh").value() + "|");
}

TEST_F(PageStoreTest, TagsGivenMeetThePagesOwn) {
  struct Case {
    const char* tags;
    TagUse use;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"", TagUse::REPLACE, {"a", "b"}},
      {"", TagUse::ADD, {"a", "b"}},
      {"C, a", TagUse::REPLACE, {"a", "c"}},
      {"C, a", TagUse::ADD, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tags) + (c.use == TagUse::ADD ? " add" : " replace"));
    PageToStore page = fetched("https://example.com/a", "A");
    page.tags = "a, b";
    store_page(page);
    page.tags = c.tags;
    page.tag_use = c.use;
    store_page(page);
    EXPECT_EQ(tags(1), c.after);
  }
}

// The row, its links, keys and tags are one transaction: a failure in the
// last write leaves none of them.
TEST_F(PageStoreTest, AFailedStoreLeavesNothing) {
  {
    PooledConnection db = get_db();
    db->exec("CREATE TRIGGER no_tags BEFORE INSERT ON page_tags BEGIN SELECT RAISE(ABORT, 'no tags'); END");
    db->commit();
  }
  PageToStore page = fetched("https://example.com/a", "A");
  page.tags = "mesh";
  EXPECT_THROW(store_page(page), DatabaseError);
  EXPECT_EQ(snapshot(), "");
  PooledConnection db = get_db();
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM tags"), 0);
}

// A fetched or typed page has its title and text embedded; one saved
// without text its title and note; a page KEEP leaves is not embedded again.
TEST_F(PageStoreTest, EachKindOfPageEmbedsItsOwnText) {
  set_setting("semantic_search", "1");
  struct Case {
    PageSource source;
    const char* expected_text;  // what is embedded beside the title
  };
  const Case cases[] = {
      {PageSource::FETCHED, "seeds and flowers for the garden"},
      {PageSource::TYPED, "seeds and flowers for the garden"},
      {PageSource::NO_TEXT, "a note on the garden"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    PageToStore page;
    page.url = "https://example.com/" + std::to_string(++n);
    page.title = "Garden";
    page.body = c.source == PageSource::NO_TEXT ? "" : "seeds and flowers for the garden";
    page.note = "a note on the garden";
    page.source = c.source;
    const int64_t id = store_page(page)->id;
    PooledConnection db = get_db();
    Statement chunks = db->prepare("SELECT chunk_text FROM chunks WHERE page_id = ? ORDER BY chunk_index");
    chunks.bind(1, id);
    std::vector<std::string> texts;
    while (chunks.step()) texts.push_back(chunks.text(0));
    EXPECT_EQ(texts, chunk_text("Garden", c.expected_text));
  }

  PageToStore again;
  again.url = "https://example.com/1";
  again.title = "Other";
  again.body = "music";
  again.when_saved = WhenSaved::KEEP;
  store_page(again);
  PooledConnection db = get_db();
  EXPECT_EQ(db->query_integer("SELECT count(*) FROM chunks WHERE page_id = 1 AND chunk_text LIKE '%music%'"), 0);
}

}  // namespace
}  // namespace moorlet::testing
