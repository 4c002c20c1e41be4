// The import: the form, the refusals of unusable input, and the counting of
// imported and failed entries. Most tests give the import a stand-in for the
// indexer that records what it was asked and fails for chosen addresses; the
// last ones go through the route and the real indexer, with the fetch
// replaced, so nothing leaves the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include "acquire/fetched_page.h"
#include "acquire/http_client.h"
#include "acquire/indexer.h"
#include "base/errors.h"
#include "storage/settings.h"
#include "web/library_fixture.h"
#include "web/transfer/bookmark_import.h"
#include "web/transfer/import_page.h"

namespace moorlet::testing {
namespace {

class ImportPage : public LibraryTest {
 protected:
  // Imports `data` and gives the message shown under the form.
  std::string import(const std::string& data) {
    FormValues form;
    if (!data.empty()) form.add("data", data);
    Response r = import_pages(form, [this](std::string_view url, std::string_view note) {
      indexed_.emplace_back(url, note);
      if (url.find("blocked") != std::string_view::npos) {
        throw std::runtime_error("URL resolves to blocked address: 10.0.0.1");
      }
    });
    EXPECT_EQ(r.status, 200);
    const std::string& page = r.body;
    const size_t at = page.find("</form><p>");
    if (at == std::string::npos) return "<no message>";
    const size_t begin = at + 10;
    return page.substr(begin, page.find("</p>", begin) - begin);
  }

  std::vector<std::pair<std::string, std::string>> indexed_;
};

TEST_F(ImportPage, FormPage) {
  const std::string form =
      "<h1>import</h1><p>Paste the contents of a moorlet export file (JSON).</p>"
      "<form method=\"post\" action=\"/import\">" + csrf_input() +
      "<textarea name=\"data\" rows=\"12\" cols=\"60\" "
      "placeholder='[{\"url\": \"...\", \"note\": \"...\"}]'></textarea><br><br>"
      "<button type=\"submit\">import</button></form><p>";
  Response r = get("/import");
  EXPECT_EQ(r.status, 200);
  // The bookmarks file form follows the JSON form's message; read after the
  // request, which has put this browser's token in the form slot.
  const std::string bookmarks = bookmark_import_section();
  EXPECT_EQ(content(r), form + "</p>" + bookmarks + "<a href=\"/pages\">back</a>");
  // Messages are the import's own text and go in as they are.
  EXPECT_EQ(content(handle_import_form("<b>done</b>")),
            form + "<b>done</b></p>" + bookmarks + "<a href=\"/pages\">back</a>");
}

TEST_F(ImportPage, UnusableInputIsRefusedWhole) {
  std::string too_many = "[";
  for (int i = 0; i < 101; ++i) too_many += (i ? ",{\"url\": \"https://e.com/" : "{\"url\": \"https://e.com/") + std::to_string(i) + "\"}";
  too_many += "]";
  const std::pair<std::string, const char*> cases[] = {
      {"", "Paste JSON data."},
      {" \n\t ", "Paste JSON data."},
      {"[", "Invalid JSON."},
      {"just some text", "Invalid JSON."},
      {"[{\"url\": \"https://e.com/\"}] trailing", "Invalid JSON."},
      {"{}", "Expected a JSON array."},
      {"{\"url\": \"https://e.com/\"}", "Expected a JSON array."},
      {"\"https://e.com/\"", "Expected a JSON array."},
      {too_many, "Too many entries. Maximum is 100."},
  };
  for (const auto& [data, message] : cases) {
    EXPECT_EQ(import(data), message) << data.substr(0, 40);
  }
  EXPECT_TRUE(indexed_.empty());
}

TEST_F(ImportPage, CountsImportedAndFailedEntries) {
  const std::string data = R"json([
    {"url": " https://e.com/a ", "title": "ignored", "note": " why \u00e9 "},
    {"note": "no address"},
    {"url": "   ", "note": "blank address"},
    {"url": "https://blocked.example/", "note": "x"},
    42, "https://e.com/string", null, ["https://e.com/array"],
    {"url": 7}, {"url": null}, {"url": "https://e.com/bad-note", "note": 3},
    {"url": "https://e.com/b"}
  ])json";
  EXPECT_EQ(import(data), "Imported 2 page(s). 8 error(s).");
  // Entries are indexed in order, trimmed; the failing one did not stop the rest.
  EXPECT_EQ(indexed_, (std::vector<std::pair<std::string, std::string>>{
                          {"https://e.com/a", "why \u00e9"},
                          {"https://blocked.example/", "x"},
                          {"https://e.com/b", ""}}));
  EXPECT_EQ(import("[]"), "Imported 0 page(s). 0 error(s).");
  std::string hundred = "[";
  for (int i = 0; i < 100; ++i) hundred += i ? ",{}" : "{}";
  EXPECT_EQ(import(hundred + "]"), "Imported 0 page(s). 0 error(s).");
}

// Through POST "/import" and index_url: the page stored is the one fetched,
// the entry's note replaces the saved one even when the entry has none, tags
// stay, and a refused address costs only its own entry.
class ImportThroughIndexer : public LibraryTest {
 protected:
  ImportThroughIndexer() { context_.page_fetch = fetch_; }
  void SetUp() override { set_setting("semantic_search", "0"); }

  PageFetch fetch_{[](std::string_view url) -> FetchedPage {
    static const std::map<std::string, FetchedPage, std::less<>> SITES = {
        {"https://example.com/a", {"Fetched A", "text of a", {}, ""}},
        {"https://example.com/b", {"Fetched B", "text of b", {}, ""}},
        {"http://plain.example/", {"Fetched plain", "text", {}, ""}},
        {"https://example.com/logo.png",
         {"logo.png", "", {}, "", DocumentKind::unreadable, "not a document Moorlet can read (image/png)"}},
    };
    // A site that speaks only plain HTTP.
    if (url.starts_with("https://plain.example/")) throw HttpsUnavailable("Connection refused");
    auto it = SITES.find(url);
    if (it == SITES.end()) throw InvalidValue("URL resolves to blocked address: 10.0.0.1");
    return it->second;
  }};

  std::string message(const Response& r) {
    const std::string html = content(r);
    const size_t begin = html.find("</form><p>") + 10;
    return html.substr(begin, html.find("</p>", begin) - begin);
  }

  static std::string form(const std::string& json) {
    std::string encoded;
    for (unsigned char c : json) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
    return "data=" + encoded;
  }
};

TEST_F(ImportThroughIndexer, SavesFetchedPagesWithTheEntriesNotes) {
  const int64_t saved = add_page("https://example.com/b", "Old B", "old note", "kept");
  Response r = post("/import", form(R"([
      {"url": "https://example.com/a", "title": "Title in the file", "note": "from the file"},
      {"note": "no url"},
      {"url": "http://10.0.0.1/", "note": "private"},
      {"url": "https://example.com/b"}])"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(message(r), "Imported 2 page(s). 1 error(s).");
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || note FROM pages ORDER BY id"),
            (std::vector<std::string>{"https://example.com/b|Fetched B|",
                                      "https://example.com/a|Fetched A|from the file"}));
  EXPECT_EQ(tags_of(saved), std::vector<std::string>{"kept"});
}

TEST_F(ImportThroughIndexer, NamesTheDocumentsSavedWithoutText) {
  Response r = post("/import", form(R"([{"url": "https://example.com/a"}, {"url": "https://example.com/logo.png"}])"));
  EXPECT_EQ(message(r),
            "Imported 2 page(s). 0 error(s). 1 saved without text: https://example.com/logo.png "
            "(not a document Moorlet can read (image/png)).");
  EXPECT_EQ(column("SELECT title || '|' || body || '|' || doc_type FROM pages ORDER BY id"),
            (std::vector<std::string>{"Fetched A|text of a|", "logo.png||file"}));
}

// An http:// entry of a site without HTTPS is read over plain HTTP and saved
// under its canonical address; an https:// one is not.
TEST_F(ImportThroughIndexer, ReadsHttpEntriesOfSitesWithoutHttpsOverPlainHttp) {
  Response r = post("/import", form(R"([{"url": "http://plain.example/"}, {"url": "https://plain.example/x"}])"));
  EXPECT_EQ(message(r), "Imported 1 page(s). 1 error(s).");
  EXPECT_EQ(column("SELECT url || '|' || title FROM pages"),
            std::vector<std::string>{"https://plain.example/|Fetched plain"});
}

// Through the route, entries are fetched several at a time, each answered
// sooner than the one before it, yet stored in list order; entries that are
// no usable object still count as errors.
TEST_F(ImportThroughIndexer, StoresInListOrderWhileFetchingSeveralAtOnce) {
  std::atomic<int> running{0}, most{0};
  context_.page_fetch = PageFetch{[&](std::string_view url) -> FetchedPage {
    const int n = std::stoi(std::string(url.substr(url.rfind('/') + 1)));
    int now = ++running;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 - n));
    --running;
    if (n % 7 == 3) throw ConnectionFailure("Connection refused");
    return {"Page " + std::to_string(n), "text", {}, ""};
  }};
  std::string data = "[42, {\"url\": 7}";
  std::vector<std::string> expected;
  for (int n = 0; n < 20; ++n) {
    const std::string url = "https://h" + std::to_string(n % 5) + ".example/" + std::to_string(n);
    data += ", {\"url\": \"" + url + "\", \"note\": \"n" + std::to_string(n) + "\"}";
    if (n % 7 != 3) expected.push_back(url + "|Page " + std::to_string(n) + "|n" + std::to_string(n));
  }
  EXPECT_EQ(message(post("/import", form(data + "]"))), "Imported 17 page(s). 5 error(s).");
  EXPECT_EQ(column("SELECT url || '|' || title || '|' || note FROM pages ORDER BY id"), expected);
  EXPECT_GT(most, 1);
}

TEST_F(ImportThroughIndexer, RefusedInputStoresNothing) {
  for (const char* data : {"not json at all", "{}", "[1, 2", "{\"url\": \"https://example.com/a\"}"}) {
    Response r = post("/import", form(data));
    EXPECT_EQ(r.status, 200) << data;
    EXPECT_NE(message(r).find("JSON"), std::string::npos) << data;
  }
  EXPECT_EQ(message(post("/import")), "Paste JSON data.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 0);
}

}  // namespace
}  // namespace moorlet::testing
