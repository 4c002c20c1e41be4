// The rows of the two lists of saved pages, the library page and the tag
// page: loading a page's worth of rows together with their tags, and the
// HTML fragments both lists build each row from.
//
// The tags of all rows on a page are read with one query rather than one per
// row, in the order get_page_tags gives (code-point order of the names), so
// a list of 50 rows costs two queries however many tags the pages carry.
//
// Functions are thread-safe; a Connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

class Connection;
class Statement;

// One saved page as the lists show it.
struct PageRow {
  int64_t id = 0;
  std::string url;
  std::string title;  // "" when the column is NULL
  std::string note;
  std::vector<std::string> tags;  // in code-point order
};

// Reads every row of `query`, whose first four columns are the page's id,
// url, title and note, then fills in each row's tags with one grouped query
// on `db`.
std::vector<PageRow> load_page_rows(Statement& query, Connection& db);

// " — <em>{note}</em>" when `note` is not empty, else "".
std::string note_part(std::string_view note);

// One link per tag, "<a href="/tags/{tag}">[{tag}]</a>", joined by single
// spaces; "" for no tags.
std::string tag_links(const std::vector<std::string>& tags);

// " <small>({link})</small>", {link} being address_link of `url` labelled
// with itself: the address as text when it is no web address.
std::string url_part(std::string_view url);

// The path of a tag's page, ready to be placed in an attribute. The name is
// percent-encoded so that the tag route, which decodes the path, comes back
// to the same name even when it holds "%", "?", "#", "/" or spaces.
std::string tag_path(std::string_view name);

}  // namespace moorlet
