// Writing an Atom 1.0 feed (RFC 4287): the feed of saved pages that a feed
// reader on this machine can follow. Values are escaped for XML and
// characters XML cannot carry are dropped (xml_escape), so any stored text
// gives a well-formed document.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace moorlet {

struct AtomEntry {
  std::string id;       // a permanent IRI for the entry (the page's address)
  std::string title;
  std::string link;     // the page's address
  int64_t updated = 0;  // seconds since the epoch
  std::vector<std::string> categories;
  std::string content;  // plain text; no element when empty
  std::string summary;  // plain text; no element when empty
};

struct AtomHead {
  std::string id;
  std::string title;
  std::string self;       // the feed's own address; no link when empty
  std::string alternate;  // the page the feed stands for; no link when empty
  std::string author;     // the author element's name
  int64_t updated = 0;    // seconds since the epoch
};

std::string write_atom_feed(const AtomHead& head, const std::vector<AtomEntry>& entries);

}  // namespace moorlet
