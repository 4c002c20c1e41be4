// Links to the addresses of saved pages. A stored address is outside input:
// a file from an older version, an import or a friend's list may hold a
// "javascript:", "data:" or "vbscript:" address, or a relative one, and a
// link to it would run in this page's origin when clicked (the pages' own
// policy allows inline script). Every page that links a stored address
// builds the link here, so that only web addresses ever become links and
// anything else is shown as text.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// True when `url` begins with "http://" or "https://", the scheme in any
// letter case.
bool is_web_address(std::string_view url);

// The addresses that become links besides web addresses.
enum class Linked {
  WEB,           // web addresses only
  WEB_AND_MESH,  // also "reticulum:" addresses, as friends' entries carry them
};

// “<a href="{url}" rel="noreferrer noopener">{label}</a>” when `url` is an
// address `linked` allows, else just {label}; both escaped.
std::string address_link(std::string_view url, std::string_view label, Linked linked = Linked::WEB);

}  // namespace moorlet
