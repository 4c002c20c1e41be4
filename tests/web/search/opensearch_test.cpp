// The browser's search bar: the OpenSearch description (parsed as XML, its
// addresses checked), the head link every built-in page carries, the
// suggestions JSON, and the same routes over the mesh.
#include "web/search/opensearch.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record_values.h"
#include "storage/settings.h"
#include "web/library_fixture.h"
#include "web/site/mesh_requests.h"

namespace moorlet::testing {
namespace {

// What a parse of the description found: the text of each element and the
// attributes of each <Url>, by its type.
struct Description {
  // Stays false until expat accepts the whole text. The other members may be part-filled after a
  // failed parse, so check this one before reading them.
  bool well_formed = false;
  std::string root, root_namespace;
  std::map<std::string, std::string> text;
  // Keyed by the "type" attribute: a second <Url> of the same type replaces the first, and one
  // without a type lands under the empty key.
  std::map<std::string, std::map<std::string, std::string>> urls;
};

// Expat hands out the document as callbacks, which share one State through the user data pointer:
// a start tag opens an element, character data gathers its text, the end tag files it.
Description parse(const std::string& xml) {
  struct State {
    Description d;
    // `element` is the element whose text is being gathered, and is empty once an end tag has been
    // seen.
    std::string element, text;
    int depth = 0;
  } state;
  // The namespace-aware parser reports an element as URI, bar, local name, which the start handler
  // splits at the first bar. Declared after `state`, the parser is freed before the State it
  // points to.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS("UTF-8", '|'),
                                                                      XML_ParserFree);
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& s = *static_cast<State*>(data);
        std::string full = name;
        const size_t bar = full.find('|');
        const std::string local = bar == std::string::npos ? full : full.substr(bar + 1);
        // Depth is zero only at the outermost start tag, so just that one sets the root name and
        // namespace.
        if (s.depth++ == 0) {
          s.d.root = local;
          s.d.root_namespace = bar == std::string::npos ? "" : full.substr(0, bar);
        }
        s.element = local;
        s.text.clear();
        if (local == "Url") {
          std::map<std::string, std::string> values;
          // Expat passes attributes as one flat array, name then value, closed by a null pointer,
          // hence the steps of two.
          for (int i = 0; attributes[i] != nullptr; i += 2) values[attributes[i]] = attributes[i + 1];
          s.d.urls[values["type"]] = values;
        }
      },
      [](void* data, const XML_Char*) {
        auto& s = *static_cast<State*>(data);
        --s.depth;
        // Only elements without children are recorded: after </ShortName> clears `element`, the
        // enclosing end tag finds it empty and adds no entry.
        if (!s.element.empty()) s.d.text[s.element] = s.text;
        s.element.clear();
      });
  // Expat may deliver one element's text in several pieces, for instance around an "&amp;", and
  // without a terminating NUL, so each piece is appended by its length.
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
    static_cast<State*>(data)->text.append(text, static_cast<size_t>(length));
  });
  // The final 1 marks this as the last chunk, so a document with unclosed elements is an error and
  // not a wait for more input.
  state.d.well_formed = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  return state.d;
}

class SearchBar : public LibraryTest {};

TEST_F(SearchBar, DescriptionNamesTheInstanceAndTheServedPort) {
  set_setting("site_name", "Moss & <Lichen> \"index\" of mine");
  context_.http_port = 8093;
  const Response response = get("/opensearch.xml");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "application/opensearchdescription+xml");

  const Description d = parse(response.body);
  ASSERT_TRUE(d.well_formed) << response.body;
  EXPECT_EQ(d.root, "OpenSearchDescription");
  EXPECT_EQ(d.root_namespace, "http://a9.com/-/spec/opensearch/1.1/");
  // The limit counts characters of the name itself, not of its escaped form: "Moss & <Lichen> " is
  // exactly 16, while "&amp;" and "&lt;" would have used them up sooner.
  EXPECT_EQ(d.text.at("ShortName"), "Moss & <Lichen> ");  // at most 16 characters
  EXPECT_EQ(d.text.at("InputEncoding"), "UTF-8");
  EXPECT_EQ(d.urls.at("text/html").at("template"), "http://localhost:8093/?q={searchTerms}");
  EXPECT_EQ(d.urls.at("text/html").at("method"), "get");
  EXPECT_EQ(d.urls.at("application/x-suggestions+json").at("template"),
            "http://localhost:8093/suggest?q={searchTerms}");
  EXPECT_EQ(d.urls.at("application/opensearchdescription+xml").at("template"),
            "http://localhost:8093/opensearch.xml");

  // Characters XML cannot carry are left out rather than breaking it.
  set_setting("site_name", std::string("a\x01" "b\x1f" "c", 5));
  // XML 1.0 forbids U+0001 and U+001F even as character references, so escaping them would not be
  // enough for the parse to succeed.
  const Description odd = parse(get("/opensearch.xml").body);
  ASSERT_TRUE(odd.well_formed);
  EXPECT_EQ(odd.text.at("ShortName"), "abc");
}

// The link comes last of the layout's own head lines, before the page's
// title, on every page.
TEST_F(SearchBar, EveryPageLinksTheDescription) {
  set_setting("site_name", "my \"index\"");
  // Running on through the newline into <title>, this one string checks the escaping of the name
  // and the place of the link together.
  const std::string link =
      "<link rel=\"search\" type=\"application/opensearchdescription+xml\" title=\"my &quot;index&quot;\" "
      "href=\"/opensearch.xml\">\n<title>";
  for (const char* path : {"/", "/pages", "/tags", "/about", "/nowhere"}) {
    EXPECT_TRUE(contains(get(path).body, link)) << path;
  }
}

TEST_F(SearchBar, SuggestsSavedTitlesByPrefix) {
  add_page("https://a.example/", "Rust book");
  add_page("https://b.example/", "rusty nails");
  add_page("https://c.example/", "Trust issues");
  add_page("https://d.example/", "Über rust");
  {
    PooledConnection db = get_db();
    // This summary is expected back as the description of the first page's suggestion. The row
    // without a title added next must turn up in none of the answers.
    db->exec("UPDATE pages SET summary = 'The book' WHERE url = 'https://a.example/'");
    db->exec("INSERT INTO pages (url, title) VALUES ('https://e.example/', NULL)");
    db->commit();
  }
  // With "Rust book" and "rusty nails" these twelve make 14 titles beginning with "rust", more
  // than one answer holds.
  for (int i = 0; i < 12; ++i) add_page("https://many.example/" + std::to_string(i), "Rusted " + std::to_string(i));

  const auto suggest = [this](const std::string& query) {
    const Response response = get("/suggest", query);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "application/x-suggestions+json");
    return nlohmann::json::parse(response.body);
  };
  // Decoded, this is " RUST ". The leading space is ignored in matching but echoed in the answer,
  // and the trailing one rules out "rusty nails" and the "Rusted" titles.
  const nlohmann::json found = suggest("q=%20RUST%20");
  ASSERT_TRUE(found.is_array());
  // Must be an ASSERT: indexing a const JSON array past its end is undefined behaviour.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], " RUST ");
  EXPECT_EQ(found[1], nlohmann::json::array({"Rust book"}));  // the trailing space is kept
  EXPECT_EQ(found[2], nlohmann::json::array({"The book"}));
  // Titles, descriptions and addresses are parallel arrays, the same position in each belonging to
  // the same page.
  EXPECT_EQ(found[3], nlohmann::json::array({"https://a.example/"}));

  const nlohmann::json many = suggest("q=rust");
  ASSERT_EQ(many[1].size(), 8u);  // at most eight
  EXPECT_EQ(many[1][0], "Rust book");
  EXPECT_EQ(many[1][1], "Rusted 0");
  EXPECT_EQ(many[1][2], "Rusted 1");
  // Titles sort as text, so "Rusted 10" comes before "Rusted 2".
  EXPECT_EQ(many[1][3], "Rusted 10");

  EXPECT_EQ(suggest("q=%C3%BCber")[1], nlohmann::json::array());  // only ASCII letters ignore case
  EXPECT_EQ(suggest("q=%C3%9Cber")[1], nlohmann::json::array({"Über rust"}));
  // "%25" decodes to "%", which as a bare LIKE pattern would match every page with a title.
  EXPECT_EQ(suggest("q=%25")[1], nlohmann::json::array());  // no wildcards
  // A blank query gives empty lists, although an empty prefix would fit every title. The four-part
  // shape stays, as it does below with no "q" at all.
  EXPECT_EQ(suggest("q=%20"), nlohmann::json::array({" ", nlohmann::json::array(), nlohmann::json::array(),
                                                     nlohmann::json::array()}));
  EXPECT_EQ(suggest(""), nlohmann::json::array({"", nlohmann::json::array(), nlohmann::json::array(),
                                                nlohmann::json::array()}));
}

// Over the mesh these are routes like any other: a trusted peer gets them,
// an unidentified one the refusal.
TEST_F(SearchBar, OverTheMeshLikeEveryRoute) {
  add_page("https://a.example/", "Rust book");
  for (const char* path : {"/opensearch.xml", "/suggest"}) {
    Request request;
    request.path = path;
    request.query.add("q", "ru");
    // The request goes through its mesh value form and the answer comes back the same way. Only
    // the last argument differs between the two calls, so the change of status comes from trust
    // alone.
    const Response trusted = response_from_value(answer_mesh_request(context_, request_to_value(request), true));
    EXPECT_EQ(trusted.status, 200) << path;
    const Response stranger = response_from_value(answer_mesh_request(context_, request_to_value(request), false));
    EXPECT_EQ(stranger.status, 403) << path;
  }
}

}  // namespace
}  // namespace moorlet::testing
