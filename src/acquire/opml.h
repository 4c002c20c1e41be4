// OPML, the file feed readers use to move a list of subscriptions: reading
// one (with the guarded parser of xml_input.h) and writing one.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// Feeds read from one file; later ones are counted but not kept.
inline constexpr std::size_t MAX_OPML_FEEDS = 10'000;

struct OpmlFeed {
  std::string url;       // the outline's xmlUrl, an http(s) address
  std::string title;     // its title, else its text; may be empty
  std::string site;      // its htmlUrl when that is an http(s) address, else ""
  std::string category;  // the titles of the folders around it, joined by ","; or its category

  bool operator==(const OpmlFeed&) const = default;
};

struct OpmlList {
  std::vector<OpmlFeed> feeds;  // in document order, each url once
  std::size_t unusable = 0;     // outlines with an xmlUrl that is no http(s) address
  std::size_t repeated = 0;     // outlines whose url came earlier
  std::size_t beyond_limit = 0; // outlines after the first MAX_OPML_FEEDS feeds
};

// Reads every <outline> with an xmlUrl, at any depth of nesting up to
// MAX_XML_DEPTH; the outlines without one are folders, and their titles
// become the category of the feeds inside them.
// Throws InvalidValue: "OPML file is larger than 16 MiB", "OPML file is not
// readable XML: {reason}", "Not an OPML file: the document is {root}".
OpmlList parse_opml(std::string_view bytes);

// An OPML 2.0 document titled `title` with one outline (type "rss") per
// feed, in order, its category as the category attribute.
std::string write_opml(std::string_view title, const std::vector<OpmlFeed>& feeds);

}  // namespace moorlet
