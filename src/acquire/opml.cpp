// OPML reading and writing (see opml.h). The outline tree is walked in
// document order with an explicit stack, so a file of deeply nested folders
// costs heap, not stack.
#include "acquire/opml.h"

#include <libxml/tree.h>

#include <unordered_set>

#include "acquire/url.h"
#include "acquire/xml_input.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"

namespace moorlet {
namespace {

std::string trimmed_attribute(const xmlNode* node, const char* name) {
  return std::string(trim_white_space(attribute(node, name)));
}

// Its title, else its text; write_opml puts the address in the text of a
// feed without a title, which then reads back as no title.
std::string outline_title(const xmlNode* node, std::string_view url = "") {
  std::string title = trimmed_attribute(node, "title");
  if (!title.empty()) return title;
  std::string text = trimmed_attribute(node, "text");
  return text == url ? "" : text;
}

// A level of the outline tree being read: the next outline to look at.
struct Frame {
  const xmlNode* next;
  std::string folders;  // the category its feeds get
  int depth;
};

}  // namespace

OpmlList parse_opml(std::string_view bytes) {
  XmlDoc doc = parse_untrusted_xml(bytes, "OPML file");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!is_element(root, "", "opml")) {
    throw InvalidValue("Not an OPML file: the document is <" +
                       repair_utf8(std::string(first_chars(reinterpret_cast<const char*>(root->name), 40))) +
                       ">");
  }
  OpmlList list;
  std::unordered_set<std::string> seen;
  std::vector<Frame> stack;
  for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
    if (is_element(c, "", "body")) {
      stack.push_back({c->children, "", 0});
      break;
    }
  }
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const xmlNode* c = frame.next;
    if (c == nullptr) {
      stack.pop_back();
      continue;
    }
    frame.next = c->next;
    if (!is_element(c, "", "outline")) continue;
    std::string url = trimmed_attribute(c, "xmlUrl");
    if (url.empty()) {
      if (frame.depth + 1 >= MAX_XML_DEPTH || c->children == nullptr) continue;
      std::string title = outline_title(c);
      std::string folders = frame.folders;
      if (!title.empty()) folders += (folders.empty() ? "" : ",") + title;
      int depth = frame.depth + 1;
      stack.push_back({c->children, std::move(folders), depth});  // `frame` is not used after this
    } else if (!is_followable_web_url(url)) {
      ++list.unusable;
    } else if (!seen.insert(url).second) {
      ++list.repeated;
    } else if (list.feeds.size() >= MAX_OPML_FEEDS) {
      ++list.beyond_limit;
    } else {
      std::string site = trimmed_attribute(c, "htmlUrl");
      std::string category = trimmed_attribute(c, "category");
      list.feeds.push_back({url, outline_title(c, url), is_followable_web_url(site) ? site : "",
                            category.empty() ? frame.folders : category});
    }
  }
  return list;
}

std::string write_opml(std::string_view title, const std::vector<OpmlFeed>& feeds) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n  <head>\n    <title>" +
      xml_escape(title) + "</title>\n  </head>\n  <body>\n";
  for (const OpmlFeed& f : feeds) {
    out += "    <outline type=\"rss\" text=\"" + xml_escape(f.title.empty() ? f.url : f.title) + "\"";
    if (!f.title.empty()) out += " title=\"" + xml_escape(f.title) + "\"";
    out += " xmlUrl=\"" + xml_escape(f.url) + "\"";
    if (!f.site.empty()) out += " htmlUrl=\"" + xml_escape(f.site) + "\"";
    if (!f.category.empty()) out += " category=\"" + xml_escape(f.category) + "\"";
    out += "/>\n";
  }
  out += "  </body>\n</opml>\n";
  return out;
}

}  // namespace moorlet
