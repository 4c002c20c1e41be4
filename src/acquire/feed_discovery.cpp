// Feed discovery over gumbo's parse of the page (see feed_discovery.h). The
// walk is iterative, as every walk over a fetched page is.
#include "acquire/feed_discovery.h"

#include <gumbo.h>

#include "acquire/html_document.h"
#include "acquire/url.h"
#include "base/text.h"

namespace moorlet {
namespace {

// Compares exactly, so the caller must pass the type trimmed and in lower case.
bool is_feed_type(std::string_view type) {
  return type == "application/rss+xml" || type == "application/atom+xml" ||
         type == "application/rdf+xml" || type == "application/feed+xml";
}

// Each word is compared whole, so "alternate home" holds "alternate" but "alternates" does not.
// `word` must be in lower case.
bool has_word(std::string_view list, std::string_view word) {
  for (const std::string& w : split_words(list)) {
    if (lower_ascii(w) == word) return true;
  }
  return false;
}

// `element` must be an element or template node, because other node types use a different member
// of the union `v`. A missing attribute and an empty one both give "".
std::string attribute_of(const GumboNode* element, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&element->v.element.attributes, name);
  return a != nullptr ? std::string(a->value) : "";
}

}  // namespace

std::vector<FeedLink> find_feed_links(std::string_view html, std::string_view page_url) {
  HtmlDocument doc(html);
  std::vector<const GumboNode*> links;
  std::string base(page_url);
  // The first <base> with a non-empty href wins; one without an href leaves the way open for a
  // later one.
  bool base_seen = false;
  std::vector<const GumboNode*> stack = {doc.root()};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* kids = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      kids = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      if (node->v.element.tag == GUMBO_TAG_LINK) links.push_back(node);
      if (node->v.element.tag == GUMBO_TAG_BASE && !base_seen) {
        std::string href(trim_white_space(attribute_of(node, "href")));
        if (!href.empty()) {
          base = resolve_url(page_url, href);
          base_seen = true;
        }
      }
      kids = &node->v.element.children;
    }
    if (kids == nullptr) continue;
    // Children go on the stack last to first, so the first child is popped first and the links
    // come out in document order.
    for (unsigned i = kids->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
  }
  std::vector<FeedLink> found;
  // Links are resolved only after the walk, because a <base> may stand later in the page than the
  // links it governs.
  for (const GumboNode* link : links) {
    std::string type = lower_ascii(trim_white_space(attribute_of(link, "type")));
    if (!is_feed_type(type) || !has_word(attribute_of(link, "rel"), "alternate")) continue;
    std::string href(trim_white_space(attribute_of(link, "href")));
    if (href.empty()) continue;
    std::string url = resolve_url(base, href);
    if (!is_followable_web_url(url)) continue;
    bool repeat = false;
    // Compares resolved addresses, so two spellings of one address count as a repeat. The first
    // link's title and type are kept.
    for (const FeedLink& f : found) repeat = repeat || f.url == url;
    if (repeat) continue;
    found.push_back({url, std::string(trim_white_space(attribute_of(link, "title"))), type});
  }
  return found;
}

}  // namespace moorlet
