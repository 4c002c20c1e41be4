// Safe reading of outside XML with libxml2 (see xml_input.h).
//
// libxml2 2.9 has no switch for "never expand entities": even without
// XML_PARSE_NOENT it builds an entity's content when the entity is first
// referenced, which is where billion-laughs documents spend their memory.
// So the declarations are taken away instead: the SAX handlers that record
// entity (and attribute-list) declarations do nothing, and the entity
// lookup knows only the predefined five. A reference to anything else is
// then an undeclared entity, which the recovering parser drops.
#include "acquire/xml_input.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <mutex>

#include "base/errors.h"
#include "base/text.h"
#include "base/utf8.h"

namespace moorlet {
namespace {

void ignore_entity_decl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}
void ignore_attribute_decl(void*, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                           xmlEnumerationPtr tree) {
  // The handler owns the enumeration it is given.
  if (tree != nullptr) xmlFreeEnumeration(tree);
}
xmlEntityPtr predefined_entity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
xmlEntityPtr no_entity(void*, const xmlChar*) { return nullptr; }
xmlParserInputPtr no_input(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void no_external_subset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

struct CtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Options: recover from what can be recovered, report nothing on stderr,
// fetch nothing. Deliberately absent: XML_PARSE_NOENT (substitute
// entities), XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR, XML_PARSE_DTDVALID and
// XML_PARSE_HUGE (which lifts the depth and text-size limits).
constexpr int OPTIONS = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_NOCDATA | XML_PARSE_NOXINCNODE;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void append_text(const xmlNode* node, int depth, std::string& out) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content != nullptr) out.append(reinterpret_cast<const char*>(child->content));
    } else if (child->type == XML_ELEMENT_NODE && depth < MAX_XML_DEPTH) {
      append_text(child, depth + 1, out);
    }
  }
}

}  // namespace

XmlDoc parse_untrusted_xml(std::string_view bytes, std::string_view what) {
  if (bytes.size() > MAX_XML_BYTES) throw InvalidValue(std::string(what) + " is larger than 16 MiB");
  init_once();
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) throw std::bad_alloc();
  xmlSAXHandler* sax = ctxt->sax;
  sax->entityDecl = ignore_entity_decl;
  sax->attributeDecl = ignore_attribute_decl;
  sax->getEntity = predefined_entity;
  sax->getParameterEntity = no_entity;
  sax->resolveEntity = no_input;
  sax->externalSubset = no_external_subset;
  xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                  nullptr, OPTIONS);
  XmlDoc owned(doc);
  if (!owned || xmlDocGetRootElement(doc) == nullptr) {
    const xmlError* error = xmlCtxtGetLastError(ctxt.get());
    std::string message = error != nullptr && error->message != nullptr
                              ? std::string(trim_white_space(error->message))
                              : "no document element";
    throw InvalidValue(std::string(what) + " is not readable XML: " + repair_utf8(message));
  }
  return owned;
}

bool is_element(const xmlNode* node, std::string_view ns, std::string_view name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::string_view(reinterpret_cast<const char*>(node->name)) == name && namespace_of(node) == ns;
}

std::string_view namespace_of(const xmlNode* node) {
  if (node->ns == nullptr || node->ns->href == nullptr) return "";
  return reinterpret_cast<const char*>(node->ns->href);
}

std::string attribute(const xmlNode* node, const char* name) {
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (a->ns == nullptr && xmlStrEqual(a->name, reinterpret_cast<const xmlChar*>(name))) {
      std::string value;
      for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE && c->content != nullptr) {
          value.append(reinterpret_cast<const char*>(c->content));
        }
      }
      return value;
    }
  }
  return "";
}

std::string node_text(const xmlNode* node) {
  std::string out;
  append_text(node, 0, out);
  return out;
}

std::string inner_markup(const xmlNode* node) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer) throw std::bad_alloc();
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    xmlNodeDump(buffer.get(), node->doc, const_cast<xmlNode*>(child), 0, 0);
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

std::string xml_escape(std::string_view text) {
  std::string valid = repair_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    Utf8Char c = read_utf8(valid, i);
    char32_t cp = c.code_point;
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (allowed) {
      switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(valid, i, c.length);
      }
    }
    i += c.length;
  }
  return out;
}

}  // namespace moorlet
