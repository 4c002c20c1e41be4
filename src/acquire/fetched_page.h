// What the fetcher makes of one web page: the four values the index stores.
#pragma once

#include <string>
#include <vector>

namespace moorlet {

// A same-site link found on a page.
struct PageLink {
  std::string url;    // absolute, without fragment
  std::string label;  // the link's own text, or its URL when it has none; at most 200 characters

  bool operator==(const PageLink&) const = default;
};

// The result of fetch_page, in the order the indexer stores it; it can be
// taken apart with `auto [title, body, links, description] = fetch_page(url);`.
struct FetchedPage {
  std::string title;             // the page's title, or the URL finally fetched when it has none
  std::string body;              // visible text, text nodes joined by single spaces
  std::vector<PageLink> links;   // same-site links in document order, without repeats
  std::string description;       // the best meta description, or ""
};

}  // namespace moorlet
