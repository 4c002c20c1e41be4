// Finding the feeds a web page announces: the <link rel="alternate">
// elements with an RSS, Atom or RDF type that sites put in their head, so a
// person can subscribe by giving the site's address.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

struct FeedLink {
  std::string url;    // absolute http(s) address
  std::string title;  // the link's title attribute, trimmed; may be empty
  std::string type;   // its type, lower-cased ("application/atom+xml", ...)

  bool operator==(const FeedLink&) const = default;
};

// The feeds `html` (the page at `page_url`) links to, in document order,
// each address once: <link> elements anywhere in the page whose rel holds
// the word "alternate" and whose type is application/rss+xml,
// application/atom+xml, application/rdf+xml or application/feed+xml (in any
// letter case), with an href that resolves (against <base href> when the
// page has one, else `page_url`) to an http or https address.
// Throws InvalidValue when the markup is too complex to parse in time
// (html_document.h).
std::vector<FeedLink> find_feed_links(std::string_view html, std::string_view page_url);

}  // namespace moorlet
