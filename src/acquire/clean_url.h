// The canonical form of a URL. Every page is stored under the canonical form
// of its address, so the same page typed, bookmarked or imported under
// different spellings lands on one row, and tracking parameters neither make
// duplicates nor get stored.
//
// Pure function; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace moorlet {

// Query parameter names that clean_url removes, compared with the lower-cased
// name. They identify a visit, not a page.
inline constexpr std::array<std::string_view, 18> TRACKING_PARAMS = {
    "_ga",     "_gl",     "ref",     "gclid",    "yclid",      "fbclid",
    "igshid",  "mc_cid",  "mc_eid",  "twclid",   "msclkid",    "ref_src",
    "ref_url", "utm_term", "utm_medium", "utm_source", "utm_content", "utm_campaign"};

// Returns the canonical form of `url`:
//  - "http" becomes "https"; other schemes, and no scheme, stay;
//  - the host is lower-cased and loses one leading "www."; user information
//    goes; a port goes when it is 0, 443 on https, or 80 on a URL that was
//    http; IPv6 literals keep their square brackets so the result stays a URL;
//  - trailing "/" leave the path (an empty path becomes "/"); ";" parameters
//    of http, https and scheme-less paths and the fragment go; the path is
//    otherwise left exactly as written;
//  - the query loses empty values, fields without "=" and tracking
//    parameters; the rest is decoded ("+" is a space; bad UTF-8 becomes
//    U+FFFD), sorted by name and then value, and re-encoded with %XX escapes
//    for everything but ASCII letters, digits and "_.-~".
//  - parameters and trailing slashes are removed until neither is left, so
//    "/a;b/" becomes "/a";
// A URL without a network location comes out as scheme ":" path and query
// (so an empty input gives "/"); one whose network location holds no host
// keeps an empty "//" ("https:///x"); one with a host but no scheme keeps
// the "//" prefix.
// The canonical form of a canonical URL is the same URL, except that a host
// starting with "www.www." loses one prefix per call.
//
// Does not check that a scheme or host is present. Throws InvalidValue when
// the port is not decimal digits in 0..65535 or the network location has an
// unbalanced "[" or "]".
std::string clean_url(std::string_view url);

}  // namespace moorlet
