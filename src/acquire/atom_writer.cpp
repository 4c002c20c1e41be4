// The Atom writer (see atom_writer.h). Every element the format requires is
// always written: the feed's id, title, updated and author, and each entry's
// id, title and updated (an entry without a title gets its address).
#include "acquire/atom_writer.h"

#include "acquire/feed_date.h"
#include "acquire/xml_input.h"

namespace moorlet {

std::string write_atom_feed(const AtomHead& head, const std::vector<AtomEntry>& entries) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  out += "  <id>" + xml_escape(head.id) + "</id>\n";
  out += "  <title>" + xml_escape(head.title) + "</title>\n";
  out += "  <updated>" + rfc3339_utc(head.updated) + "</updated>\n";
  out += "  <author><name>" + xml_escape(head.author) + "</name></author>\n";
  if (!head.self.empty()) {
    out += "  <link rel=\"self\" type=\"application/atom+xml\" href=\"" + xml_escape(head.self) + "\"/>\n";
  }
  if (!head.alternate.empty()) out += "  <link rel=\"alternate\" href=\"" + xml_escape(head.alternate) + "\"/>\n";
  for (const AtomEntry& e : entries) {
    out += "  <entry>\n";
    out += "    <id>" + xml_escape(e.id) + "</id>\n";
    out += "    <title>" + xml_escape(e.title.empty() ? e.link : e.title) + "</title>\n";
    out += "    <link rel=\"alternate\" href=\"" + xml_escape(e.link) + "\"/>\n";
    out += "    <updated>" + rfc3339_utc(e.updated) + "</updated>\n";
    for (const std::string& c : e.categories) out += "    <category term=\"" + xml_escape(c) + "\"/>\n";
    if (!e.summary.empty()) out += "    <summary type=\"text\">" + xml_escape(e.summary) + "</summary>\n";
    if (!e.content.empty()) out += "    <content type=\"text\">" + xml_escape(e.content) + "</content>\n";
    out += "  </entry>\n";
  }
  out += "</feed>\n";
  return out;
}

}  // namespace moorlet
