// The settings page (GET and POST "/style", the template reset and the
// database compaction), driven through the dispatcher.
#include "web/settings/settings_page.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "acquire/document_fetch.h"
#include "base/escape.h"
#include "base/text.h"
#include "mesh/mesh_constants.h"
#include "storage/settings.h"
#include "web/kit/templates.h"
#include "web/library/bookmarklet.h"
#include "web/settings_fixture.h"

namespace moorlet::testing {
namespace {

// Requests go through the dispatcher against the database of the fixture, and the tests then
// compare the HTML of the answer with what the settings table holds. Many of them log the writes
// to that table, which shows both the order of the writes and that a refused form wrote nothing.
// Visiting the page makes the bookmark token if there is none, which is itself a write, so a test
// that expects an exact log has to have the token made before logging starts.
class SettingsPage : public SettingsTest {
 protected:
  // A status other than 200 is reported but does not stop the test, so the checks on the content
  // still run and show what came back.
  std::string style_page() const {
    const Response r = get("/style");
    EXPECT_EQ(r.status, 200);
    return content(r);
  }

  // The bookmarklet opens the endpoint in a window of its own (a script on
  // the page may not reach this machine's loopback address); without a
  // window it takes the reading tab there.
  static std::string bookmarklet(int port) {
    // Ends with the opening tag, so callers append the link text themselves, which depends on the
    // site name. The stored token is part of the address, so the expected link is only right for
    // the database of the running test.
    return "<a href=\"javascript:void(function(){var u='http://localhost:" + std::to_string(port) +
           "/bookmark?url='+encodeURIComponent(location.href)+'&token=" + get_bookmark_token() +
           "&view=window';if(!window.open(u,'moorlet_bookmark','popup,width=520,height=280'))"
           "location.href=u}())\">";
  }
};

// Walks through the whole page as a new user gets it. The fragments must be listed in the order of
// the page, so a section that moves has to move here too.
TEST_F(SettingsPage, FreshDatabaseShowsDefaultsInOrder) {
  const std::string page = style_page();
  // Read as a plain setting and not through get_bookmark_token(), so that it is the visit above
  // that is shown to have made it.
  const std::string token = get_setting("bookmark_token");
  ASSERT_EQ(token.size(), 32u);  // made on the first visit
  const std::vector<std::string> fragments = {
      "<h1>customize</h1><h2>name your search engine</h2><form method=\"post\" action=\"/style\">" +
          csrf_input(),
      "<input name=\"site_name\" value=\"moorlet\" placeholder=\"moorlet\" size=\"30\" "
      "aria-label=\"name of your search engine\"><br><br>",
      "<h2>language</h2><label>language of the pages <input name=\"page_language\" value=\"en\" "
      "placeholder=\"en\" size=\"10\"></label><br><small>",
      "<h2>sharing</h2><label><input type=\"checkbox\" name=\"sharing_enabled\" value=\"1\"> share "
      "your site list publicly at /api/sites</label><br><br>",
      "<h2>mesh network</h2><p>Connect to a Reticulum transport node to reach other peers.</p>"
      "<small>Default: " + std::string(DEFAULT_TRANSPORT_HOST) + ":4242</small><br>",
      "<input name=\"transport_host\" value=\"" + std::string(DEFAULT_TRANSPORT_HOST) +
          "\" placeholder=\"hostname\" size=\"30\"> <input name=\"transport_port\" value=\"4242\" "
          "placeholder=\"port\" size=\"6\"><br>",
      "<p><a href=\"" + esc(MESH_NODE_DIRECTORY_URL) +
          "\" target=\"_blank\" rel=\"noreferrer noopener\">discover more nodes</a></p><br>",
      "<textarea name=\"allowed_identities\"",
      "></textarea>",
      "<h2>search</h2><h3>ai</h3><label><input type=\"checkbox\" name=\"semantic_search\" "
      "value=\"1\" onchange=\"var d=!this.checked;document.getElementById('reranker').disabled=d;"
      "var x=document.getElementById('ai-extras');x.style.opacity=d?'0.4':'1';"
      "x.setAttribute('aria-disabled',d)\"> semantic search "
      "(similarity matching)</label><br><small>",
      "Downloads ~30MB of models on first use.</small><br><br>",
      "<div id=\"ai-extras\" style=\"opacity:0.4\" aria-disabled=\"true\"><label><input type=\"checkbox\" "
      "id=\"reranker\" "
      "name=\"use_reranker\" value=\"1\" disabled> cross-encoder reranking (more "
      "accurate)</label><br><small>Uses a 22MB model. Adds ~50ms per search. Disable for faster "
      "results.</small><br><br>",
      "<label><input type=\"checkbox\" name=\"compress_embeddings\" value=\"1\" disabled> compress "
      "embeddings (50% storage savings)</label><br><small>Saves ~50% on storage for embeddings. "
      "Slight quality reduction at large scale.</small><br><br>",
      "<a href=\"/reindex\">manage semantic index</a><br><br></div>",
      "<h2>custom html</h2><p>Edit the full page template. Use <code>{{content}}</code> where page "
      "content should appear.</p>",
      "<textarea name=\"template\" rows=\"20\" cols=\"60\" aria-label=\"page template\">" +
          esc(DEFAULT_TEMPLATE) +
          "</textarea><br><br><button type=\"submit\">save</button></form>",
      "<h2>bookmarklet</h2><p>Drag this link to your bookmarks bar. Click it on any page to index "
      "it instantly.</p><p>" + bookmarklet(8080) + "+ save to moorlet</a></p>",
      "<h2>reset</h2><form method=\"post\" action=\"/style/reset\">" + csrf_input() +
          "<button type=\"submit\">reset template to default</button></form>",
      "<h2>maintenance</h2><form method=\"post\" action=\"/style/vacuum\">" + csrf_input() +
          "<button type=\"submit\">vacuum database</button></form>",
      "<p></p><a href=\"/\">back</a>",
  };
  // missing_in_order() answers with an empty string when each fragment is found after the one
  // before it. It leaves room for other text between them, so the two checks below pin the first
  // and the last fragment to the very ends of the content.
  EXPECT_EQ(missing_in_order(page, fragments), "") << page;
  EXPECT_TRUE(page.starts_with(fragments.front())) << page;
  EXPECT_TRUE(page.ends_with(fragments.back())) << page;
  EXPECT_EQ(get_setting("bookmark_token"), token);  // kept, not made again
}

// The three settings below semantic search depend on it: with it off their boxes are disabled and
// the block is dimmed, yet a stored "1" still shows as checked. Sharing depends on nothing.
TEST_F(SettingsPage, FlagMatrix) {
  const std::string SHARING = "name=\"sharing_enabled\" value=\"1\"";
  const std::string SEMANTIC = "name=\"semantic_search\" value=\"1\"";
  const std::string RERANKER = "name=\"use_reranker\" value=\"1\"";
  const std::string COMPRESS = "name=\"compress_embeddings\" value=\"1\"";
  const std::string DIMMED = "<div id=\"ai-extras\" style=\"opacity:0.4\" aria-disabled=\"true\">";
  // The closing ">" in a fragment matters: RERANKER + ">" matches only when neither " checked" nor
  // " disabled" follows the value, so it tests that both are absent.
  struct {
    std::map<std::string, std::string> settings;
    std::vector<std::string> fragments;
  } cases[] = {
      {{{"sharing_enabled", "1"}, {"use_reranker", "1"}, {"compress_embeddings", "1"}},
       {SHARING + " checked>", SEMANTIC + " onchange=", DIMMED,
        RERANKER + " checked disabled>", COMPRESS + " checked disabled>"}},
      {{{"semantic_search", "1"}},
       {SHARING + ">", SEMANTIC + " checked onchange=", "<div id=\"ai-extras\">", RERANKER + ">",
        COMPRESS + ">"}},
      {{{"semantic_search", "1"}, {"use_reranker", "1"}, {"compress_embeddings", "0"}},
       {SEMANTIC + " checked onchange=", "<div id=\"ai-extras\">", RERANKER + " checked>",
        COMPRESS + ">"}},
      // Only "1" switches a flag on.
      {{{"semantic_search", "yes"}, {"sharing_enabled", "true"}},
       {SHARING + ">", SEMANTIC + " onchange=", DIMMED,
        RERANKER + " disabled>", COMPRESS + " disabled>"}},
  };
  for (const auto& c : cases) {
    // All four flags go back to "0" first, since the rows share one database and a flag from the
    // row before would otherwise stay on. A row then names only what it changes.
    for (const char* key : {"sharing_enabled", "semantic_search", "use_reranker", "compress_embeddings"}) {
      set_setting(key, "0");
    }
    for (const auto& [key, value] : c.settings) set_setting(key, value);
    EXPECT_EQ(missing_in_order(style_page(), c.fragments), "") << c.fragments.front();
  }
}

// Stored text goes into attributes, a textarea and a link text, and each of these places has to
// escape it.
TEST_F(SettingsPage, StoredValuesAreEscapedButTheTemplateIsStoredAsTyped) {
  const std::string nasty = "a\"><script>alert('x')</script>&amp;";
  // The input ends in "&amp;" and must come back as "&amp;amp;": text that already looks escaped
  // is escaped once more, so that the browser shows exactly what was stored.
  const std::string shown = "a&quot;&gt;&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;&amp;amp;";
  for (const char* key : {"site_name", "transport_host", "transport_port", "allowed_identities"}) {
    set_setting(key, nasty);
  }
  // The closing textarea tag inside the template would end the form field early if the settings
  // page wrote it unescaped. Stored and used as a layout, it must stay as it is.
  const std::string template_text = "<main></textarea><b>{{content}}</b></main>";
  // The host is refused on the form (see TransportHostThatIsNoHostIsRefused); the one
  // stored above stands for a value some other writer left.
  ASSERT_TRUE(post("/style", form({{"template", template_text}, {"site_name", nasty},
                                   {"allowed_identities", nasty}}))
                  .body.find("Saved.") != std::string::npos);
  EXPECT_EQ(get_setting("custom_template"), template_text);

  // The settings page keeps the built-in layout whatever the template says.
  const Response r = get("/style");
  EXPECT_TRUE(r.body.starts_with("<html lang=\"en\">\n")) << r.body;
  const std::string page = content(r);
  // Searched in the content alone, since the head lines around it may hold scripts of their own.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_EQ(missing_in_order(page, {"name=\"site_name\" value=\"" + shown + "\"",
                                    "name=\"transport_host\" value=\"" + shown + "\"",
                                    "name=\"transport_port\" value=\"" + shown + "\"",
                                    "cols=\"60\" placeholder=\"identity hashes, separated by "
                                    "commas or spaces\">" + shown + "</textarea>",
                                    ">" + esc(template_text) + "</textarea>",
                                    "+ save to " + shown + "</a>"}),
            "")
      << page;
  // Other pages use the template as written, after the shared head lines.
  EXPECT_NE(get("/about").body.find("</script>\n<main></textarea><b><h1>"), std::string::npos);
}

// Each row posts one form and compares the complete list of writes, in order. A setting that must
// be left alone is therefore tested by its absence: the first row has no transport_host or
// transport_port entry although both are stored.
TEST_F(SettingsPage, SavingStoresEveryFieldInOrder) {
  // Values unlike the defaults, so that keeping the transport node and resetting it cannot look
  // the same.
  set_setting("transport_host", "node.example");
  set_setting("transport_port", "5555");
  set_setting("allowed_identities", "0123456789abcdef0123456789abcdef");
  get_bookmark_token();  // made before the log starts: the answer page needs it
  log_setting_writes();
  // A box counts as on when its field is sent, whatever the value ("on", "x"), and as off when it
  // is missing. In the template "\r\n" and a lone "\r" both become "\n" and the outer white space
  // stays, while the identities lose only their outer white space and keep the "\r\n" inside. The
  // no-break space before "My Engine" is trimmed like a plain one. An empty custom_template stands
  // for the built-in page.
  struct {
    const char* name;
    std::string body;
    std::vector<std::string> writes;
  } cases[] = {
      {"nothing sent: defaults, transport kept, identities cleared",
       "",
       {"custom_template=", "site_name=moorlet", "page_language=en", "sharing_enabled=0",
        "semantic_search=0", "use_reranker=0", "compress_embeddings=0", "allowed_identities="}},
      {"every field",
       form({{"template", "<div>\r\n{{content}}\r</div>\r\n"}, {"site_name", " \u00a0My Engine\t"},
             {"sharing_enabled", "on"}, {"semantic_search", "1"}, {"use_reranker", "x"},
             {"compress_embeddings", "1"}, {"transport_host", "  relay.example "},
             {"transport_port", " 4243 "}, {"allowed_identities", " <ABC>, def\r\n1 "},
             {"page_language", " pt-BR "}}),
       {"custom_template=<div>\n{{content}}\n</div>\n", "site_name=My Engine", "page_language=pt-BR",
        "sharing_enabled=1", "semantic_search=1", "use_reranker=1", "compress_embeddings=1",
        "transport_host=relay.example", "transport_port=4243",
        "allowed_identities=<ABC>, def\r\n1"}},
      {"white space only: host, port kept; name and language back to the default",
       form({{"site_name", "   "}, {"transport_host", "  "}, {"transport_port", " "},
             {"allowed_identities", " \n "}, {"page_language", " \t "}}),
       {"custom_template=", "site_name=moorlet", "page_language=en", "sharing_enabled=0",
        "semantic_search=0", "use_reranker=0", "compress_embeddings=0", "allowed_identities="}},
      {"the plain default page, give or take white space, stores nothing",
       form({{"template", "\r\n  " + std::string(DEFAULT_TEMPLATE) + " \r\n"}}),
       {"custom_template=", "site_name=moorlet", "page_language=en", "sharing_enabled=0",
        "semantic_search=0", "use_reranker=0", "compress_embeddings=0", "allowed_identities="}},
      {"a template without the marker is still stored as typed",
       form({{"template", "  <p>no marker</p>"}}),
       {"custom_template=  <p>no marker</p>", "site_name=moorlet", "page_language=en",
        "sharing_enabled=0", "semantic_search=0", "use_reranker=0", "compress_embeddings=0",
        "allowed_identities="}},
  };
  for (const auto& c : cases) {
    PooledConnection db = get_db();
    // Emptied for each row, or the list would also hold the writes of the rows before. The commit
    // ends this connection's transaction before the post has to write.
    db->exec("DELETE FROM settings_log");
    db->commit();
    const Response r = post("/style", c.body);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_NE(content(r).find("<p>Saved. Restart Moorlet for mesh network changes to take "
                              "effect.</p><a href=\"/\">back</a>"),
              std::string::npos)
        << c.name;
    // Compared as a whole, so an extra write fails as surely as a missing one or a changed order.
    EXPECT_EQ(setting_writes(), c.writes) << c.name;
  }
  // Emptied fields never lose the transport node.
  EXPECT_EQ(get_setting("transport_host"), "relay.example");
  // Both values come from the second row. The three rows after it sent blank transport fields or
  // none and left them alone.
  EXPECT_EQ(get_setting("transport_port"), "4243");
  // A template without the marker is ignored by the layout.
  EXPECT_NE(get("/about").body.find("<a href=\"/style\">customize</a>"), std::string::npos);
}

// Start-up stops on a port it cannot read, and this page is then out of
// reach: a form with such a port is refused whole, with the reason shown.
TEST_F(SettingsPage, TransportPortOutsideOneTo65535IsRefusedAndNothingStored) {
  // A valid port other than the default, so a refused form that fell back to the default would
  // show up below.
  set_setting("transport_port", "5555");
  get_bookmark_token();  // made before the log starts: the answer page needs it
  log_setting_writes();
  // Around the limits 1 and 65535 stand 0 and 65536. The rest are texts that a lenient number
  // parser might accept in part: a trailing letter, a sign, an inner space, a fraction, a hex
  // prefix. The last one does not fit in 64 bits either.
  for (const std::string port : {"abc", "42x", "0", "65536", "-1", "+42", "4 2", "42.0", "0x50",
                                 "99999999999999999999"}) {
    // The name and the sharing box are valid by themselves, so an empty log proves that one bad
    // field holds back the others too. The port is sent between spaces, and the message must quote
    // it without them.
    const Response r = post("/style", form({{"site_name", "Changed"}, {"sharing_enabled", "1"},
                                            {"transport_port", " " + port + " "}}));
    EXPECT_EQ(r.status, 200) << port;
    EXPECT_NE(content(r).find("<p>Nothing saved: the transport port must be a whole number from "
                              "1 to 65535, not '" + esc(port) + "'.</p>"),
              std::string::npos)
        << content(r);
  }
  // One check for all rounds: the log is not emptied in the loop, so a write by any of the refused
  // forms would still be here.
  EXPECT_EQ(setting_writes(), std::vector<std::string>{});
  EXPECT_EQ(get_setting("transport_port"), "5555");

  // The page shows the form as it was typed, so nothing typed is lost.
  const std::string page = content(post(
      "/style", form({{"site_name", "Typed <name>"}, {"semantic_search", "1"}, {"use_reranker", "1"},
                      {"transport_host", "node.example"}, {"transport_port", "abc"},
                      {"allowed_identities", "cafe"}, {"template", "<main>{{content}}</main>"}})));
  // Semantic search is off in the database and on in the form. The reranker box must end in "
  // checked>" with no " disabled", which holds only if the page takes its state from the form and
  // not from the store.
  for (const std::string part :
       {"name=\"site_name\" value=\"Typed &lt;name&gt;\"", "name=\"semantic_search\" value=\"1\" checked",
        "name=\"use_reranker\" value=\"1\" checked>", "name=\"transport_host\" value=\"node.example\"",
        "name=\"transport_port\" value=\"abc\"", "placeholder=\"identity hashes, separated by commas or spaces\">cafe<",
        "aria-label=\"page template\">&lt;main&gt;{{content}}&lt;/main&gt;</textarea>"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  // The box was not in the form, so it must come back unchecked.
  EXPECT_EQ(page.find("name=\"sharing_enabled\" value=\"1\" checked"), std::string::npos);
  EXPECT_EQ(setting_writes(), std::vector<std::string>{});

  // Both limits themselves are accepted. "08080" is stored with its leading zero, as typed and not
  // as the number read from it.
  for (const std::string port : {"1", "65535", "08080"}) {
    EXPECT_NE(content(post("/style", form({{"transport_port", port}}))).find("Saved."),
              std::string::npos)
        << port;
    EXPECT_EQ(get_setting("transport_port"), port);
  }
}

// The host goes into the mesh configuration file as it is: anything but a
// host name or an IP address could add lines to it, so such a form is
// refused whole, as a bad port is.
TEST_F(SettingsPage, TransportHostThatIsNoHostIsRefusedAndNothingStored) {
  // Has to survive every refused form below, which is checked after the loop.
  set_setting("transport_host", "node.example");
  get_bookmark_token();  // made before the log starts: the answer page needs it
  log_setting_writes();
  // Starts with a proper host name, so a check of the first line alone would let it through. The
  // lines after it have the shape of another section of the configuration file.
  const std::string injected =
      "reticulum.betweentheborders.com\n  [[Injected Server]]\n    type = TCPServerInterface\n"
      "    listen_ip = 0.0.0.0\n    listen_port = 4343";
  // Besides line breaks, the list has characters with a meaning in such a file (#, =, brackets,
  // quotes, commas), brackets that hold no IPv6 address or are not closed, and a letter outside
  // ASCII. The 256 letters can only fail by their length.
  for (const std::string host : {injected, std::string("a.example\r\nb"), std::string("node.example # x"),
                                 std::string("target_host=x"), std::string("node example"),
                                 std::string("[[x]]"), std::string("[not-v6]"), std::string("[::1"),
                                 std::string("'quoted'"), std::string("n\u00f6de.example"),
                                 std::string("a,b"), std::string(256, 'a')}) {
    const Response r = post("/style", form({{"site_name", "Changed"}, {"transport_host", host},
                                            {"transport_port", "4243"}}));
    EXPECT_EQ(r.status, 200) << host;
    const std::string page = content(r);
    // The message is expected to name the trimmed host and the field to keep the typed one. No
    // host in this list has white space at its ends, so here the two are equal; one added with
    // outer spaces would tell them apart.
    const std::string shown(trim_white_space(host));
    EXPECT_NE(page.find("<p>Nothing saved: the transport host must be a host name or an IP address, not '" +
                        esc(shown) + "'.</p>"),
              std::string::npos)
        << page;
    // The form comes back as typed.
    EXPECT_NE(page.find("name=\"transport_host\" value=\"" + esc(host) + "\""), std::string::npos) << host;
    EXPECT_NE(page.find("name=\"site_name\" value=\"Changed\""), std::string::npos) << host;
  }
  // Must come before the accepted hosts below, since those do write to the log.
  EXPECT_EQ(setting_writes(), std::vector<std::string>{});
  EXPECT_EQ(get_setting("transport_host"), "node.example");

  // IPv6 addresses are taken with and without brackets, also with an IPv4 tail. Each host is sent
  // between spaces and must be stored without them but otherwise unchanged: capitals and brackets
  // stay.
  for (const std::string host : {"relay.example.org", "Relay-1.Example", "203.0.113.7", "::1",
                                 "2001:db8::7", "[2001:db8::7]", "[::ffff:203.0.113.7]", "localhost"}) {
    EXPECT_NE(content(post("/style", form({{"transport_host", " " + host + " "}}))).find("Saved."),
              std::string::npos)
        << host;
    EXPECT_EQ(get_setting("transport_host"), host);
  }
}

// The name is written into every page: a NUL or another control character
// typed into it is not stored.
TEST_F(SettingsPage, SiteNameLosesItsControlCharacters) {
  // The body is written by hand to carry the control bytes percent-encoded. They are removed, not
  // replaced: between "My" and "Engine" the %07 goes and the %20 stays, which leaves one space.
  EXPECT_NE(content(post("/style", "site_name=%00My%07%20Engine%1B%7F%0B")).find("Saved."), std::string::npos);
  EXPECT_EQ(get_setting("site_name"), "My Engine");
  const std::string page = get("/about").body;
  EXPECT_NE(page.find("<b><a href=\"/\">My Engine</a></b>"), std::string::npos) << page;
  // The body is a std::string, so a NUL inside it does not end the search early.
  EXPECT_EQ(page.find('\0'), std::string::npos);

  // Nothing but control characters is no name at all.
  post("/style", "site_name=%00%1B");
  // What is left after the removal is empty, and an empty name falls back to the default, as a
  // blank one does.
  EXPECT_EQ(get_setting("site_name"), "moorlet");
}

// The language stands in every page's <html lang>; what cannot be a
// language tag is refused whole, like a bad port, and nothing is stored.
TEST_F(SettingsPage, LanguageMustBeALanguageTag) {
  // Not the default "en", so that the check on the about page after the loop can tell a kept
  // language from a reset one.
  set_setting("page_language", "de");
  get_bookmark_token();  // made before the log starts: the answer page needs it
  log_setting_writes();
  // Four parts of 8 characters and three hyphens: 4 * 8 + 3 = 35. It is accepted below, while with
  // "-a" added, 37 characters, it is refused although each part is well formed.
  const std::string longest = "abcdefgh-12345678-abcdefgh-12345678";  // 35 characters
  // Each tag breaks one rule: a character other than letters, digits and hyphens, an empty part
  // (at the start, at the end or in the middle), a first part that starts with a digit, a part of
  // 9 characters, or too great a length.
  for (const std::string& tag : std::vector<std::string>{"en_US", "e n", "\"><b>", "-en", "en-", "en--US", "1en",
                                                         "abcdefghi", "en-123456789", "caf\u00e9", longest + "-a",
                                                         "en;q=1"}) {
    const Response r = post("/style", form({{"site_name", "Changed"}, {"page_language", " " + tag + " "}}));
    EXPECT_EQ(r.status, 200) << tag;
    EXPECT_NE(content(r).find("<p>Nothing saved: the language of the pages must be a language tag such as "
                              "en, de or pt-BR, not '" + esc(tag) + "'.</p>"),
              std::string::npos)
        << content(r);
    // The field shows what was typed, to be mended.
    EXPECT_NE(content(r).find("name=\"page_language\" value=\" " + esc(tag) + " \""), std::string::npos) << tag;
  }
  EXPECT_EQ(setting_writes(), std::vector<std::string>{});
  // The refused tags must not reach the other pages either: they still carry the stored language.
  EXPECT_TRUE(get("/about").body.starts_with("<html lang=\"de\">"));

  // Digits are fine after the first part, even a part of digits alone such as 1996, and the first
  // part may be a single letter. Capitals are stored as typed.
  for (const std::string& tag :
       std::vector<std::string>{"en", "pt-BR", "zh-Hant-TW", "de-CH-1996", "x-klingon", "sgn-BE-FR", longest}) {
    EXPECT_NE(content(post("/style", form({{"page_language", tag}}))).find("Saved."), std::string::npos) << tag;
    EXPECT_EQ(get_setting("page_language"), tag);
    // The tag is used by the next request, with no restart in between.
    EXPECT_TRUE(get("/about").body.starts_with("<html lang=\"" + tag + "\">")) << tag;
    EXPECT_NE(style_page().find("name=\"page_language\" value=\"" + tag + "\""), std::string::npos) << tag;
  }
}

// The form speaks of MiB and largest_document() of bytes, so both sides of the conversion are
// checked here.
TEST_F(SettingsPage, LargestDocumentIsAWholeNumberOfMebibytesInRange) {
  EXPECT_NE(content(get("/style")).find("largest document <input name=\"max_document_mib\" type=\"number\" "
                                        "min=\"16\" max=\"1024\" value=\"64\""),
            std::string::npos);
  // The visit above has already made the bookmark token, so that write is not in the log and the
  // list can be expected to be empty.
  log_setting_writes();
  // One value below the minimum of 16, one above the maximum of 1024, a fraction, a word and a
  // negative number. Each is refused and must come back in its field.
  for (const std::string& typed : {"8", "2048", "64.5", "lots", "-1"}) {
    const Response r = post("/style", form({{"site_name", "Changed"}, {"max_document_mib", typed}}));
    EXPECT_NE(content(r).find("<p>Nothing saved: the largest document must be a whole number of MiB from 16 to "
                              "1024, not '" + typed + "'.</p>"),
              std::string::npos)
        << content(r);
    EXPECT_NE(content(r).find("name=\"max_document_mib\" type=\"number\" min=\"16\" max=\"1024\" value=\"" +
                              typed + "\""),
              std::string::npos);
  }
  EXPECT_EQ(setting_writes(), std::vector<std::string>{});
  // The spaces around the number are accepted. 200 MiB shifted left by 20 bits is 209715200 bytes.
  post("/style", form({{"site_name", "Changed"}, {"max_document_mib", " 200 "}}));
  EXPECT_EQ(largest_document(), 200u << 20);
  // A form without the field (an older page) leaves it as it is.
  post("/style", form({{"site_name", "Again"}}));
  EXPECT_EQ(largest_document(), 200u << 20);
  EXPECT_NE(content(get("/style")).find("value=\"200\" size=\"6\"> MiB"), std::string::npos);
}

// Both actions answer with the settings page itself, their message at its end, and not with a
// redirect.
TEST_F(SettingsPage, ResetAndVacuum) {
  // One stored row, to show after the vacuum that the data is still there.
  add_page("https://example.com/kept", "kept page");
  set_setting("custom_template", "<main>{{content}}</main>");

  const Response reset = post("/style/reset");
  EXPECT_EQ(reset.status, 200);
  EXPECT_TRUE(content(reset).ends_with("<p>Template reset to default.</p><a href=\"/\">back</a>"));
  // The second argument is what a missing setting would give. Getting "" shows that the reset
  // stores an empty template and does not remove the setting.
  EXPECT_EQ(get_setting("custom_template", "<none>"), "");
  // The answer to the reset must already show the default in its text field, without another
  // visit.
  EXPECT_NE(content(reset).find(">" + esc(DEFAULT_TEMPLATE) + "</textarea>"), std::string::npos);

  const Response vacuum = post("/style/vacuum");
  EXPECT_EQ(vacuum.status, 200);
  EXPECT_TRUE(content(vacuum).ends_with("<p>Database vacuumed.</p><a href=\"/\">back</a>"));
  EXPECT_EQ(column("SELECT title FROM pages"), std::vector<std::string>{"kept page"});
}

TEST_F(SettingsPage, BookmarkletNamesTheServedPort) {
  // Made before the first visit, so the check at the end shows that no visit replaced it. A new
  // token would leave links already dragged to a bookmarks bar with an old one.
  const std::string token = get_bookmark_token();
  for (int port : {8080, 8093, 45001}) {
    // Changed between requests on the same context: the link must follow the port at each visit
    // and not keep the 8080 of a fresh context.
    context_.http_port = port;
    EXPECT_NE(style_page().find(bookmarklet(port) + "+ save to moorlet</a>"), std::string::npos)
        << port;
  }
  EXPECT_EQ(get_bookmark_token(), token);
}

}  // namespace
}  // namespace moorlet::testing
