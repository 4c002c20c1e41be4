// Reading RSS and Atom feeds (see feed_parse.h). The document comes from the
// guarded parser of xml_input.h; this file only walks the tree, one level
// at a time, so nothing here recurses on the feed's nesting except the text
// collection, which xml_input bounds.
#include "acquire/feed_parse.h"

#include <libxml/tree.h>

#include <unordered_set>

#include "acquire/feed_date.h"
#include "acquire/html_extract.h"
#include "acquire/url.h"
#include "acquire/xml_input.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"

namespace moorlet {
namespace {

// Elements are matched by namespace address and local name, so the prefix a feed chooses makes no
// difference.
constexpr std::string_view ATOM = "http://www.w3.org/2005/Atom";
constexpr std::string_view ATOM03 = "http://purl.org/atom/ns#";
constexpr std::string_view RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view RSS1 = "http://purl.org/rss/1.0/";
constexpr std::string_view RSS090 = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view CONTENT = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view DC = "http://purl.org/dc/elements/1.1/";

// Longest title read, in characters; titles in use are under 200.
constexpr std::size_t MAX_TITLE_CHARS = 2000;

// libxml2 keeps the prefix apart from the name. The view points into the tree and is valid only
// while the document lives.
std::string_view local_name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string collapse_spaces(std::string_view text) {
  std::string out;
  for (const std::string& word : split_words(text)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

std::string trimmed_text(const xmlNode* node) {
  return std::string(trim_white_space(node_text(node)));
}

// `reference` resolved against `base`, when that gives a web address.
std::string web_link(std::string_view base, std::string_view reference) {
  reference = trim_white_space(reference);
  // An empty reference would otherwise resolve to the base itself and pass for a link.
  if (reference.empty()) return "";
  std::string url = resolve_url(base, reference);
  return is_followable_web_url(url) ? url : "";
}

std::string namespaced_attribute(const xmlNode* node, const char* name, std::string_view ns) {
  // xmlGetNsProp returns an allocated copy, which must be released with xmlFree once it has been
  // copied out. The temporary string gives `ns` the closing null the call needs and lives until
  // the call returns.
  xmlChar* value = xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name),
                                reinterpret_cast<const xmlChar*>(std::string(ns).c_str()));
  if (value == nullptr) return "";
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// The base address of `node`'s contents: its xml:base against `outer`.
std::string base_of(const xmlNode* node, const std::string& outer) {
  std::string base = namespaced_attribute(node, "base", "http://www.w3.org/XML/1998/namespace");
  if (base.empty()) return outer;
  // A relative xml:base builds on the outer one, so callers pass the base down level by level:
  // root, then channel, then item.
  return resolve_url(outer, trim_white_space(base));
}

// A title as plain text. Only its first MAX_TITLE_CHARS are read: the HTML
// parse of a title costs time that grows faster than its length, and a
// feed has thousands of them.
std::string title_text(const xmlNode* node, bool atom) {
  std::string type = atom ? attribute(node, "type") : "";
  // XHTML titles hold real child elements, so they are written out as markup first and then read
  // like escaped HTML.
  if (type == "xhtml") return markup_text(first_chars(inner_markup(node), MAX_TITLE_CHARS));
  std::string text(first_chars(node_text(node), MAX_TITLE_CHARS));
  // Atom says what its titles are; an RSS title is text by its format, but
  // escaped markup there is common enough to be read as markup.
  bool markup = atom ? type == "html"
                     : text.find('<') != std::string::npos || text.find('&') != std::string::npos;
  // markup_text also ends in collapse_spaces, so either way the title has single spaces and none
  // at its ends.
  return markup ? markup_text(text) : collapse_spaces(text);
}

// An Atom text construct (or <content>): by its type attribute.
ItemText atom_text(const xmlNode* node) {
  std::string type = lower_ascii(attribute(node, "type"));
  if (type == "xhtml") {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      // The first child element is the wrapper (a <div> in Atom), so its inside is returned
      // without the wrapper itself.
      if (c->type == XML_ELEMENT_NODE) return {inner_markup(c), true};
    }
    return {inner_markup(node), true};
  }
  // The empty result lets item_text fall back to the summary.
  if (!attribute(node, "src").empty()) return {};  // content kept elsewhere
  // Must come before the "text/" test below, which would otherwise take "text/html" for plain
  // text.
  if (type == "html" || type == "text/html" || type.ends_with("+xml") || type == "application/xhtml+xml") {
    return {node_text(node), true};
  }
  if (type.empty() || type == "text" || type.starts_with("text/")) return {node_text(node), false};
  return {};  // a media type that is no text (base64 data and the like)
}

// What an item's children gave, in whatever order they came. FeedReader::add chooses the final
// link and id once all of them have been read, so a guid may stand before or after the link.
struct ItemParts {
  std::string id;
  std::string link;
  std::string permalink_guid;
  FeedItem item;
};

void read_rss_child(const xmlNode* c, const std::string& base, ItemParts& p) {
  std::string_view ns = namespace_of(c);
  std::string_view name = local_name(c);
  bool plain = ns.empty() || ns == RSS1 || ns == RSS090;
  if (plain && name == "title") {
    p.item.title = title_text(c, false);
  } else if (plain && name == "link") {
    // The first usable link is kept; one that web_link turns into "" leaves room for a later one.
    if (p.link.empty()) p.link = web_link(base, node_text(c));
  } else if (plain && name == "guid") {
    p.id = trimmed_text(c);
    // A missing isPermaLink reads as "" and so counts as true, which is the RSS default. The guid
    // must still be a web address to serve as a link.
    if (lower_ascii(trim_white_space(attribute(c, "isPermaLink"))) != "false" && is_followable_web_url(p.id)) {
      p.permalink_guid = p.id;
    }
  } else if (plain && name == "description") {
    p.item.summary = {node_text(c), true};
  } else if (plain && name == "pubDate") {
    // An unreadable date leaves `published` unset, so a later pubDate or dc:date can still fill
    // it. The first readable one wins, whichever element it is.
    if (!p.item.published) p.item.published = parse_feed_date(node_text(c));
  } else if (ns == DC && name == "date") {
    if (!p.item.published) p.item.published = parse_feed_date(node_text(c));
  } else if (ns == CONTENT && name == "encoded") {
    p.item.content = {node_text(c), true};
  } else if ((ns == ATOM) && name == "link" && p.link.empty()) {
    std::string rel = attribute(c, "rel");
    // Links with another rel, such as "self" for the feed's own address, must not become the
    // item's link.
    if (rel.empty() || rel == "alternate") p.link = web_link(base, attribute(c, "href"));
  }
}

// `atom` is the namespace of the feed's root, so elements of the other Atom version are passed
// over. `updated` is handed back apart from the item because it may come before `published`, which
// takes precedence.
void read_atom_child(const xmlNode* c, const std::string& base, std::string_view atom, ItemParts& p,
                     std::optional<int64_t>& updated) {
  std::string_view ns = namespace_of(c);
  std::string_view name = local_name(c);
  if (ns == atom) {
    if (name == "title") {
      p.item.title = title_text(c, true);
    } else if (name == "id") {
      p.id = trimmed_text(c);
    } else if (name == "link") {
      std::string rel = trim_white_space(attribute(c, "rel")).empty() ? "alternate"
                                                                      : attribute(c, "rel");
      // A link can carry its own xml:base, which is applied on top of the entry's.
      if (rel == "alternate" && p.link.empty()) p.link = web_link(base_of(c, base), attribute(c, "href"));
    } else if (name == "content") {
      p.item.content = atom_text(c);
    } else if (name == "summary") {
      p.item.summary = atom_text(c);
    } else if (name == "published" || name == "issued") {
      if (!p.item.published) p.item.published = parse_feed_date(node_text(c));
    } else if (name == "updated" || name == "modified") {
      if (!updated) updated = parse_feed_date(node_text(c));
    }
  } else if (ns == CONTENT && name == "encoded") {
    p.item.content = {node_text(c), true};
  } else if (ns == DC && name == "date") {
    if (!p.item.published) p.item.published = parse_feed_date(node_text(c));
  }
}

// Takes the items of one feed and decides which are kept. Use a single reader for the whole feed,
// since repeats are found through its set of ids. It holds a reference, so the Feed must outlive
// it.
class FeedReader {
 public:
  explicit FeedReader(Feed& feed) : feed_(feed) {}

  void add(ItemParts p) {
    FeedItem& item = p.item;
    // In order of preference: the link element, a permalink guid, then an id that happens to be a
    // web address.
    item.link = !p.link.empty() ? p.link : p.permalink_guid;
    if (item.link.empty() && is_followable_web_url(p.id)) item.link = p.id;
    // Without an id the link stands in, so two such items with the same link count as a repeat.
    item.id = !p.id.empty() ? p.id : item.link;
    if (item.id.empty()) {
      ++feed_.without_id;
      return;
    }
    // The id is noted before the limit is tested, so an item past the limit still marks its id as
    // seen. If item 5001 is new and item 5002 has the same id, `beyond_limit` and `repeated` each
    // go up by one.
    if (!seen_.insert(item.id).second) {
      ++feed_.repeated;
      return;
    }
    if (feed_.items.size() >= MAX_FEED_ITEMS) {
      ++feed_.beyond_limit;
      return;
    }
    feed_.items.push_back(std::move(item));
  }

 private:
  Feed& feed_;
  std::unordered_set<std::string> seen_;
};

void read_rss_channel_head(const xmlNode* channel, const std::string& base, Feed& feed) {
  for (const xmlNode* c = channel->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string_view ns = namespace_of(c);
    // This also keeps out an atom:link in the channel, which often gives the feed's own address
    // and not the site's.
    bool plain = ns.empty() || ns == RSS1 || ns == RSS090;
    if (plain && local_name(c) == "title" && feed.title.empty()) feed.title = title_text(c, false);
    if (plain && local_name(c) == "link" && feed.site.empty()) feed.site = web_link(base, node_text(c));
  }
}

// Looks only at direct children of `parent`, which is the channel in RSS 2.0 and the root in RSS
// 1.0.
void read_rss_items(const xmlNode* parent, const std::string& outer, FeedReader& reader) {
  for (const xmlNode* node = parent->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || local_name(node) != "item") continue;
    std::string_view ns = namespace_of(node);
    if (!ns.empty() && ns != RSS1 && ns != RSS090) continue;
    std::string base = base_of(node, outer);
    ItemParts p;
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) read_rss_child(c, base, p);
    }
    // Waits until all children are read, because a guid among them takes precedence over
    // rdf:about.
    if (p.id.empty()) p.id = trim_white_space(namespaced_attribute(node, "about", RDF));
    reader.add(std::move(p));
  }
}

void read_rss(const xmlNode* root, const std::string& base, Feed& feed) {
  std::string version(trim_white_space(attribute(root, "version")));
  // A missing or other version is reported as "RSS 2.0"; it affects only this label, not how items
  // are read.
  feed.format = version == "0.91" || version == "0.92" ? "RSS " + version : "RSS 2.0";
  FeedReader reader(feed);
  for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && local_name(c) == "channel" && namespace_of(c).empty()) {
      std::string channel_base = base_of(c, base);
      read_rss_channel_head(c, channel_base, feed);
      read_rss_items(c, channel_base, reader);
    }
  }
  // Runs after the channels, so their items come first in the list and win when ids repeat or the
  // limit is reached.
  read_rss_items(root, base, reader);  // a few old feeds put items beside the channel
}

void read_rdf(const xmlNode* root, const std::string& base, Feed& feed) {
  feed.format = "RSS 1.0";
  FeedReader reader(feed);
  for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
    // The channel only supplies title and site here; in RSS 1.0 the items are its siblings, read
    // from the root below.
    if (c->type == XML_ELEMENT_NODE && local_name(c) == "channel") read_rss_channel_head(c, base, feed);
  }
  read_rss_items(root, base, reader);
}

void read_atom(const xmlNode* root, const std::string& base, std::string_view atom, Feed& feed) {
  feed.format = atom == ATOM ? "Atom 1.0" : "Atom 0.3";
  FeedReader reader(feed);
  for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || namespace_of(c) != atom) continue;
    std::string_view name = local_name(c);
    if (name == "title" && feed.title.empty()) {
      feed.title = title_text(c, true);
    } else if (name == "link" && feed.site.empty()) {
      std::string rel = attribute(c, "rel");
      if (rel.empty() || rel == "alternate") feed.site = web_link(base_of(c, base), attribute(c, "href"));
    } else if (name == "entry") {
      std::string entry_base = base_of(c, base);
      ItemParts p;
      // Declared inside the loop so that one entry's update time cannot carry over to the next.
      std::optional<int64_t> updated;
      for (const xmlNode* e = c->children; e != nullptr; e = e->next) {
        if (e->type == XML_ELEMENT_NODE) read_atom_child(e, entry_base, atom, p, updated);
      }
      // Only now is it certain that the entry had no readable publication date.
      if (!p.item.published) p.item.published = updated;
      reader.add(std::move(p));
    }
  }
}

}  // namespace

Feed parse_feed(std::string_view bytes, std::string_view feed_url) {
  // `doc` owns the tree that `root`, `ns` and `name` point into. The readers copy what they keep
  // into strings, so the returned Feed does not depend on it.
  XmlDoc doc = parse_untrusted_xml(bytes, "Feed");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  std::string base = base_of(root, std::string(feed_url));
  std::string_view ns = namespace_of(root);
  std::string_view name = local_name(root);
  Feed feed;
  if (name == "rss" && ns.empty()) {
    read_rss(root, base, feed);
  } else if (name == "RDF" && ns == RDF) {
    read_rdf(root, base, feed);
  } else if (name == "feed" && (ns == ATOM || ns == ATOM03)) {
    read_atom(root, base, ns, feed);
  } else {
    // The root's name comes from the document, so it is cut to 40 characters to keep the message
    // short.
    throw InvalidValue("Not a feed: the document is <" + repair_utf8(std::string(first_chars(name, 40))) +
                       ">");
  }
  return feed;
}

std::string markup_text(std::string_view markup) {
  // Only the extracted body is used; a title inside the markup is not part of the result.
  return collapse_spaces(extract_page(markup, "https://feed.invalid/").body);
}

std::string item_text(const FeedItem& item) {
  // Content holding nothing but white space counts as absent. Both choices are existing members,
  // so the reference binds to one without copying what may be a long text.
  const ItemText& text = !trim_white_space(item.content.value).empty() ? item.content : item.summary;
  if (trim_white_space(text.value).empty()) return "";
  return text.markup ? markup_text(text.value) : collapse_spaces(text.value);
}

}  // namespace moorlet
