// The search bar's two answers (see opensearch.h).

#include "web/search/opensearch.h"

#include <string>

#include "base/escape.h"
#include "base/text.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "web/kit/json.h"

namespace moorlet {

namespace {

// Titles from the prefix up to the prefix followed by the byte 0xFF, which
// no UTF-8 text holds: exactly the titles that begin with the prefix, in the
// order of idx_pages_title_nocase.
constexpr const char* TITLES_BEGINNING =
    "SELECT title, summary, url FROM pages "
    "WHERE title COLLATE NOCASE >= ?1 AND title COLLATE NOCASE < ?1 || ?2 "
    "ORDER BY title COLLATE NOCASE LIMIT ?3";
constexpr std::string_view AFTER_EVERY_CONTINUATION = "\xFF";

// Characters XML 1.0 does not allow in a document.
bool allowed_in_xml(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         c >= 0x10000;
}

// The site name as an OpenSearch short name: characters XML allows, at most
// SHORT_NAME_CHARS of them, escaped.
std::string short_name(std::string_view site_name) {
  std::u32string name;
  for (char32_t c : utf8_to_code_points(site_name)) {
    if (allowed_in_xml(c) && name.size() < SHORT_NAME_CHARS) name.push_back(c);
  }
  return esc(code_points_to_utf8(name));
}

std::string base_url(int http_port) { return "http://localhost:" + std::to_string(http_port); }

}  // namespace

Response handle_opensearch(const WebContext& context) {
  const std::string name = short_name(get_site_name());
  const std::string base = base_url(context.http_port);
  Response response;
  response.content_type = OPENSEARCH_CONTENT_TYPE;
  response.body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">\n"
      "  <ShortName>" + name + "</ShortName>\n"
      "  <Description>Search " + name + ", your own index of saved pages</Description>\n"
      "  <InputEncoding>UTF-8</InputEncoding>\n"
      "  <Url type=\"text/html\" method=\"get\" template=\"" + base + "/?q={searchTerms}\"/>\n"
      "  <Url type=\"application/x-suggestions+json\" method=\"get\" template=\"" + base +
      "/suggest?q={searchTerms}\"/>\n"
      "  <Url type=\"application/opensearchdescription+xml\" rel=\"self\" template=\"" + base +
      "/opensearch.xml\"/>\n"
      "</OpenSearchDescription>\n";
  return response;
}

Response handle_suggest(const FormValues& query) {
  const std::string typed = query.first_or("q");
  std::u32string prefix = utf8_to_code_points(typed);
  size_t begin = 0;
  while (begin < prefix.size() && is_white_space(prefix[begin])) ++begin;
  const std::string wanted = code_points_to_utf8(std::u32string_view(prefix).substr(begin));

  ordered_json titles = ordered_json::array(), descriptions = ordered_json::array(), urls = ordered_json::array();
  if (!wanted.empty()) {
    PooledConnection db = get_db();
    Statement select = db->prepare(TITLES_BEGINNING);
    select.bind(1, wanted).bind(2, AFTER_EVERY_CONTINUATION).bind(3, static_cast<int64_t>(SUGGESTION_TITLES));
    while (select.step()) {
      titles.push_back(select.text(0));
      descriptions.push_back(select.text(1));
      urls.push_back(select.text(2));
    }
  }
  Response response;
  response.content_type = SUGGESTIONS_CONTENT_TYPE;
  response.body = to_json_text(ordered_json::array({typed, titles, descriptions, urls}));
  return response;
}

}  // namespace moorlet
