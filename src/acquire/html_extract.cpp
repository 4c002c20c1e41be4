// Page extraction on gumbo's tree (see html_extract.h).
//
// One pre-order walk does everything: links and meta elements are read in
// every part of the tree (they count even inside navigation and footers),
// while the title and text are read only outside removed elements. Reading
// the text while skipping removed subtrees gives the same result as removing
// them first, without touching the tree.
#include "acquire/html_extract.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "acquire/html_document.h"
#include "acquire/url.h"
#include "base/text.h"

namespace moorlet {
namespace {

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

bool has_element_data(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector& children_of(const GumboNode* node) {
  static const GumboVector NONE = {nullptr, 0, 0};
  if (node->type == GUMBO_NODE_DOCUMENT) return node->v.document.children;
  if (has_element_data(node)) return node->v.element.children;
  return NONE;
}

bool is_removed_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_ASIDE:
      return true;
    default:
      return false;
  }
}

// The value of the plain (un-namespaced) attribute `name`, or nullptr.
const char* attribute(const GumboNode* element, std::string_view name) {
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (attr->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && name == attr->name) return attr->value;
  }
  return nullptr;
}

std::string_view text_of(const GumboNode* node) { return node->v.text.text; }

// The element's own text, trimmed text nodes joined without separator, cut to
// `limit` characters. Stops walking once it has enough.
std::string own_text(const GumboNode* element, std::size_t limit) {
  std::string out;
  std::size_t chars = 0;
  std::vector<const GumboNode*> stack = {element};
  while (!stack.empty() && chars < limit) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (is_text(node)) {
      std::string_view piece = trim_white_space(text_of(node));
      out.append(piece);
      chars += count_chars(piece);
      continue;
    }
    const GumboVector& kids = children_of(node);
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  return std::string(first_chars(out, limit));
}

// The text of a title element when it holds exactly one text node (directly,
// or as the only content of its only child, and so on down).
const char* single_text(const GumboNode* node) {
  while (true) {
    const GumboVector& kids = children_of(node);
    if (kids.length != 1) return nullptr;
    const auto* child = static_cast<const GumboNode*>(kids.data[0]);
    if (is_text(child)) return child->v.text.text;
    if (!has_element_data(child)) return nullptr;
    node = child;
  }
}

class Extractor {
 public:
  explicit Extractor(std::string_view page_url)
      : page_url_(page_url), base_(split_url(page_url)) {}

  FetchedPage run(const GumboNode* root) {
    struct Item {
      const GumboNode* node;
      bool removed;  // inside a removed element
    };
    std::vector<Item> stack = {{root, false}};
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      const GumboNode* node = item.node;
      bool removed = item.removed;
      if (is_text(node)) {
        if (!removed) add_text(text_of(node));
        continue;
      }
      if (has_element_data(node)) {
        GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_A) {
          if (const char* href = attribute(node, "href")) add_link(node, href);
        } else if (tag == GUMBO_TAG_META) {
          read_meta(node);
        } else if (tag == GUMBO_TAG_TITLE && !removed && !title_seen_) {
          title_seen_ = true;
          if (const char* text = single_text(node)) {
            page_.title = std::string(trim_white_space(text));
            has_title_ = true;
          }
        }
        removed = removed || is_removed_tag(tag);
      }
      const GumboVector& kids = children_of(node);
      for (unsigned i = kids.length; i-- > 0;) {
        stack.push_back({static_cast<const GumboNode*>(kids.data[i]), removed});
      }
    }
    if (!has_title_) page_.title = std::string(page_url_);
    return std::move(page_);
  }

 private:
  void add_text(std::string_view raw) {
    std::string_view text = trim_white_space(raw);
    if (text.empty()) return;
    if (!page_.body.empty()) page_.body.push_back(' ');
    page_.body.append(text);
  }

  void add_link(const GumboNode* element, std::string_view href) {
    UrlParts parts = resolve_reference(base_, href);
    parts.has_fragment = false;
    parts.fragment.clear();
    if (parts.netloc != base_.netloc || (parts.has_netloc != base_.has_netloc)) return;
    if (!parts.query.empty()) return;
    std::string url = join_parts(parts);
    std::string lower = lower_ascii(url);
    for (std::string_view ext : SKIP_EXT) {
      if (lower.ends_with(ext)) return;
    }
    if (url.find("action=") != std::string::npos) return;
    std::string path = lower_for_names(parts.path);
    for (std::string_view marker : NAMESPACE_MARKERS) {
      if (path.find(marker) != std::string::npos) return;
    }
    if (url == page_url_ || !seen_.insert(url).second) return;
    std::string label = own_text(element, MAX_LABEL_CHARS);
    if (label.empty()) label = std::string(first_chars(url, MAX_LABEL_CHARS));
    page_.links.push_back({std::move(url), std::move(label)});
  }

  void read_meta(const GumboNode* element) {
    const char* content_raw = attribute(element, "content");
    if (content_raw == nullptr) return;
    std::string_view content = trim_white_space(content_raw);
    if (content.empty()) return;
    const char* name = attribute(element, "name");
    const char* property = attribute(element, "property");
    if (name != nullptr && lower_ascii(name) == "description" &&
        count_chars(content) > count_chars(page_.description)) {
      page_.description = std::string(content);
    } else if (property != nullptr && lower_ascii(property) == "og:description" &&
               page_.description.empty()) {
      page_.description = std::string(content);
    }
  }

  std::string_view page_url_;
  UrlParts base_;
  FetchedPage page_;
  std::unordered_set<std::string> seen_;
  bool title_seen_ = false;
  bool has_title_ = false;
};

}  // namespace

FetchedPage extract_page(std::string_view html, std::string_view page_url) {
  HtmlDocument document(html);
  return Extractor(page_url).run(document.root());
}

bool is_blocked_response(std::string_view html, int status_code) {
  if (status_code == 403) return true;
  std::string lower = lower_ascii(html);
  return std::any_of(BLOCK_MARKERS.begin(), BLOCK_MARKERS.end(), [&](std::string_view marker) {
    return lower.find(marker) != std::string::npos;
  });
}

}  // namespace moorlet
