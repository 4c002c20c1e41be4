// Reading XML that came from outside (feeds, OPML files) with libxml2, set
// up so that a hostile document can cost only bounded time and memory and
// can reach nothing:
//  - entities declared in the document are ignored, so a reference to one
//    is dropped rather than expanded: no "billion laughs", no external
//    entity ever read (the five predefined entities and character
//    references are read as usual);
//  - no DTD is loaded, nothing is fetched (XML_PARSE_NONET), and libxml2's
//    own limits on depth and on the size of one text stay on (no
//    XML_PARSE_HUGE);
//  - the input may be at most MAX_XML_BYTES long;
//  - recoverable errors are recovered from, as feed readers do, so a feed
//    with one stray "&" still gives its items.
//
// Thread-safe: every call has a parser context of its own; libxml2 is
// initialised once for the process.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace moorlet {

// The largest document read: the body limit of the fetcher.
inline constexpr std::size_t MAX_XML_BYTES = 16u << 20;

// Element nesting read by the walks over a document; deeper elements are
// passed over. No feed or OPML file in use nests more than a dozen deep.
inline constexpr int MAX_XML_DEPTH = 64;

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses `bytes` as described above. The document keeps no reference to
// `bytes`.
// Throws InvalidValue "{what} is larger than 16 MiB" for a longer input and
// "{what} is not readable XML: {libxml2's first error}" when no document
// element could be read.
XmlDoc parse_untrusted_xml(std::string_view bytes, std::string_view what);

// The element's local name when it is in namespace `ns` ("" for none).
bool is_element(const xmlNode* node, std::string_view ns, std::string_view name);

// The namespace of an element, "" for none.
std::string_view namespace_of(const xmlNode* node);

// The value of the attribute `name` in no namespace, or "".
std::string attribute(const xmlNode* node, const char* name);

// The text of `node`: its text and CDATA children and those of its
// descendants, down to MAX_XML_DEPTH, in document order. Entity references
// (which the parser left unexpanded) contribute nothing.
std::string node_text(const xmlNode* node);

// The markup of `node`'s children, for an element that holds XHTML (an Atom
// text construct of type "xhtml"), as HTML text.
std::string inner_markup(const xmlNode* node);

// Text made safe for XML 1.0 character data and attribute values: "&", "<",
// ">" and '"' escaped, bytes that are no valid UTF-8 repaired, and the
// characters XML 1.0 cannot carry at all (most control characters) dropped.
std::string xml_escape(std::string_view text);

}  // namespace moorlet
