// Reading a web feed: RSS 2.0 (and its forerunners 0.91 and 0.92), RSS 1.0
// (RDF) and Atom 1.0 (with any namespace prefix, or none), into the items a
// subscription saves. The XML is read with the guarded parser of
// xml_input.h, so a hostile feed costs bounded time and memory.
//
// What an item gives (each value trimmed):
//  - link: RSS <link>, else a <guid> that is a permalink (isPermaLink not
//    "false") and an absolute address; Atom <link rel="alternate"> (or with
//    no rel), else the first <link>; RSS 1.0 <link>, else rdf:about. It is
//    resolved against xml:base and the feed's own address, and kept only
//    when it is an http or https address;
//  - id: RSS <guid>, Atom <id>, RSS 1.0 rdf:about; else the link;
//  - title: as text (markup removed: titles in the wild carry escaped HTML);
//  - content: content:encoded, Atom <content>; summary: RSS <description>,
//    Atom <summary>; both as given, with whether they are markup (see
//    ItemText); turned into text only when needed (item_text);
//  - published: pubDate, dc:date, Atom published, else updated.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// Items read from one feed; later ones are counted but not kept. Even a
// feed that lists a whole archive stays below this, and a check saves at
// most the newest items of its first reading anyway.
inline constexpr std::size_t MAX_FEED_ITEMS = 5000;

// A text of an item as the feed gave it.
struct ItemText {
  std::string value;
  bool markup = false;  // HTML (or XHTML) to be read as a page, not plain text

  bool operator==(const ItemText&) const = default;
};

struct FeedItem {
  std::string id;     // never empty for a kept item: its id, GUID or link
  std::string link;   // absolute http(s) address, or "" when it has none
  std::string title;  // plain text, may be empty
  ItemText content;
  ItemText summary;
  std::optional<int64_t> published;  // seconds since the epoch, UTC
};

struct Feed {
  std::string format;  // "RSS 2.0", "RSS 0.91", "RSS 0.92", "RSS 1.0", "Atom 1.0", "Atom 0.3"
  std::string title;   // plain text, may be empty
  std::string site;    // the site's address from the feed, resolved; may be empty
  std::vector<FeedItem> items;  // in the feed's order, each id once
  std::size_t without_id = 0;   // items passed over: no id, GUID or usable link
  std::size_t repeated = 0;     // items passed over: an id seen earlier in the feed
  std::size_t beyond_limit = 0; // items passed over: after the first MAX_FEED_ITEMS
};

// Reads the feed `bytes` fetched from `feed_url` (whatever its content
// type: feeds are often served as text/html or text/plain).
// Throws InvalidValue: "Feed is larger than 16 MiB", "Feed is not readable
// XML: {reason}", and "Not a feed: the document is {root element}" for
// readable XML of another kind (an HTML page among them).
Feed parse_feed(std::string_view bytes, std::string_view feed_url);

// The text of an item's content, else of its summary: markup read as an HTML
// page's visible text, plain text with its white space runs made single
// spaces. "" when the item carries neither.
std::string item_text(const FeedItem& item);

// Markup as text, as item_text reads it; used for titles too.
std::string markup_text(std::string_view markup);

}  // namespace moorlet
