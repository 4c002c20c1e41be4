// Search in every script, through the search page: which pages each query
// finds and which it must not, marks inside a Japanese run, operators with a
// CJK word, friends' entries, and a file from before the index of every
// script, searched while that index is built.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "records/records.h"
#include "storage/database.h"
#include "storage/search_words.h"
#include "support/temp_database.h"
#include "web/site/dispatcher.h"

namespace moorlet {
namespace {

struct Page {
  const char* url;
  const char* title;
  const char* body;
};

const Page PAGES[] = {
    {"https://ja.example/", "天気予報", "明日の東京は晴れのち曇り"},
    {"https://zh.example/", "机器学习", "本文介绍机器学习的基本概念"},
    {"https://ko.example/", "학교 소식", "우리 학교에서 축제가 열립니다"},
    {"https://th.example/", "อาหาร", "ฉันชอบกินอาหารไทย"},
    {"https://de.example/", "Verkehr", "Die Straßenbahn fährt pünktlich"},
    {"https://fr.example/", "Cuisine", "Une crème brûlée très légère"},
    {"https://el.example/", "Φιλοσοφία", "Ο λόγος της αλήθειας"},
    {"https://fw.example/", "ＡＢＣ製品", "ｶﾀｶﾅのモーレット説明"},
    {"https://en.example/", "Plain", "nothing but Tokyo weather"},
};

class SearchLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    PooledConnection db = get_db();
    for (const Page& page : PAGES) {
      db->prepare("INSERT INTO pages (url, title, body) VALUES (?, ?, ?)").bind_all(page.url, page.title, page.body).run();
    }
    db->commit();
    update_all_search_words(*db);
  }

  static std::string search(const std::string& query) {
    Request request;
    request.query.add("q", query);
    request.cookies["_csrf"] = "token";
    return dispatch_request(WebContext{}, request).body;
  }

  // The addresses of the results on the first page of `query`.
  static std::set<std::string> found(const std::string& query) {
    const std::string html = search(query);
    std::set<std::string> urls;
    for (const Page& page : PAGES) {
      if (html.find("<div class=\"result\"><a href=\"" + std::string(page.url)) != std::string::npos) {
        urls.insert(page.url);
      }
    }
    return urls;
  }

  testing::TempDatabase database_;
};

TEST_F(SearchLanguages, EachScriptFindsItsPagesAndNoOthers) {
  struct Case {
    const char* query;
    std::set<std::string> urls;
  };
  const std::string ja = "https://ja.example/", zh = "https://zh.example/", ko = "https://ko.example/",
                    th = "https://th.example/", de = "https://de.example/", fr = "https://fr.example/",
                    el = "https://el.example/", fw = "https://fw.example/", en = "https://en.example/";
  const Case cases[] = {
      // Japanese: a word inside a run, two words typed apart, none across.
      {"晴れ", {ja}},
      {"東京 曇り", {ja}},
      {"京都", {}},
      {"曇り 学习", {}},
      // Chinese, and one character as a prefix.
      {"学习", {zh}},
      {"机器 概念", {zh}},
      {"概", {zh}},
      // Korean: a word with its particle attached.
      {"학교", {ko}},
      {"축제", {ko}},
      // Thai.
      {"อาหาร", {th}},
      {"ไทย", {th}},
      // German, French, Greek: folding and the default tokenizer's diacritics.
      {"strassenbahn", {de}},
      {"Straßenbahn", {de}},
      {"STRASSE", {de}},
      {"creme brulee", {fr}},
      {"λόγος", {el}},
      {"ΛΌΓΟΣ", {el}},
      // Full-width and half-width forms, both ways.
      {"abc", {fw}},
      {"ＡＢＣ", {fw}},
      {"カタカナ", {fw}},
      {"ﾓｰﾚｯﾄ", {fw}},
      // Latin text is found as before.
      {"tokyo", {en}},
      {"weather", {en}},
      {"moss", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.urls) << c.query;
}

TEST_F(SearchLanguages, OperatorsWithCjkWords) {
  EXPECT_EQ(found("\"東京は晴れ\""), (std::set<std::string>{"https://ja.example/"}));
  EXPECT_EQ(found("\"東京は曇り\""), std::set<std::string>{});
  EXPECT_EQ(found("東京 -曇り"), std::set<std::string>{});
  EXPECT_EQ(found("東京 -大阪"), (std::set<std::string>{"https://ja.example/"}));
  EXPECT_EQ(found("site:ja.example 晴れ"), (std::set<std::string>{"https://ja.example/"}));
  EXPECT_EQ(found("site:zh.example 晴れ"), std::set<std::string>{});
}

// A query of 5,000 Han characters, one mixing ten scripts and bad bytes:
// answered, in bounded time (the words are matched by their first tokens).
TEST_F(SearchLanguages, HostileQueriesAreAnswered) {
  std::string long_query;
  while (long_query.size() < 5000 * 3) long_query += "東京";
  EXPECT_NE(search(long_query).find("<form"), std::string::npos);
  EXPECT_NE(search(long_query.substr(0, 3 * 600) + " -" + long_query.substr(0, 3 * 600)).find("<form"),
            std::string::npos);
  const std::string mixed = "abc 東京 한국 ไทย ελ мо עב عر देव ລາວ \xed\xa0\x80\xff \xcc\x81";
  EXPECT_NE(search(mixed).find("<form"), std::string::npos);
  EXPECT_EQ(found("東京は晴れのち曇り" + long_query), std::set<std::string>{});
}

TEST_F(SearchLanguages, MarksAWordInsideARun) {
  const std::string html = search("晴れ");
  EXPECT_NE(html.find("<div class=\"snippet\">明日の東京は<mark>晴れ</mark>のち曇り</div>"), std::string::npos)
      << html;
  const std::string folded = search("strassenbahn");
  EXPECT_NE(folded.find("Die <mark>Straßenbahn</mark> fährt"), std::string::npos) << folded;
}

TEST_F(SearchLanguages, FriendsEntriesInEveryScript) {
  PooledConnection db = get_db();
  db->exec(
      "INSERT INTO subscriptions (dest_hash, name) VALUES ('0123456789abcdef0123456789abcdef', 'Ada');"
      "INSERT INTO remote_pages (subscription_id, url, title) VALUES (1, 'https://r.example/', 'カタカナの製品名');");
  db->commit();
  update_all_search_words(*db);
  const std::string html = search("製品");
  EXPECT_NE(html.find("<details class=\"remote\" open><summary>from Ada (1)</summary>"), std::string::npos) << html;
}

// Link labels are matched by substring, and titles by their beginning,
// in every script as they are.
TEST_F(SearchLanguages, LinkSuggestionsAndTitlePrefixes) {
  {
    PooledConnection db = get_db();
    db->exec("INSERT INTO links (page_id, url, label) VALUES (1, 'https://tenki.example/', '週間天気予報の一覧')");
    db->commit();
  }
  const std::string html = search("天気");
  EXPECT_NE(html.find("<details class=\"trusted\"><summary>from your trusted sites (1)</summary>"), std::string::npos)
      << html;
  Request request;
  request.path = "/suggest";
  request.query.add("q", "天気");
  EXPECT_NE(dispatch_request(WebContext{}, request).body.find("[\n    \"\\u5929\\u6c17\\u4e88\\u5831\"\n  ]"),
            std::string::npos);  // 天気予報
}

// A file from before: until the first build ends, search matches as it
// always did (the run is one word, found by its beginning only).
TEST_F(SearchLanguages, FileFromBeforeIsSearchedWhileItsIndexIsBuilt) {
  {
    PooledConnection db = get_db();
    db->exec(
        "DROP TABLE pages_words; DROP TABLE pages_words_queue; DROP TABLE remote_pages_words;"
        "DROP TABLE remote_pages_words_queue; DROP TABLE search_words_build;"
        "DROP TRIGGER pages_words_ai; DROP TRIGGER pages_words_ad; DROP TRIGGER pages_words_au;"
        "DROP TRIGGER remote_pages_words_ai; DROP TRIGGER remote_pages_words_ad; DROP TRIGGER remote_pages_words_au;");
    db->commit();
  }
  clear_pool();
  init_db();
  EXPECT_EQ(found("明日"), (std::set<std::string>{"https://ja.example/"}));
  EXPECT_EQ(found("晴れ"), std::set<std::string>{});
  {
    PooledConnection db = get_db();
    update_search_words(*db, 3);
  }
  EXPECT_EQ(found("晴れ"), std::set<std::string>{});  // not yet complete
  {
    PooledConnection db = get_db();
    update_all_search_words(*db);
  }
  EXPECT_EQ(found("晴れ"), (std::set<std::string>{"https://ja.example/"}));
}

}  // namespace
}  // namespace moorlet
