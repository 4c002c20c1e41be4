// The "same page" key of an address, for finding pages saved twice. It goes
// further than the canonical form (clean_url.h), which stays as it is
// because stored pages, exports and friends' lists are keyed by it: two
// addresses with the same key are taken to name the same page, so the key
// only ever looks at the address, never stores it.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// The key of `url`: its canonical form (clean_url), then
//  - every query parameter whose lower-cased name begins with "utm_", or is
//    one of the click and mail identifiers in url_key.cpp (fbclid, gclid,
//    mc_eid, msclkid and the like), goes; the rest keeps its canonical order;
//  - a last path segment "index.html" or "index.htm" (any letter case) goes
//    from an https address, with the slashes before it ("/a/index.html" is
//    "/a", "/index.html" is "/").
// clean_url already drops one leading "www." and unifies http and https. An
// address clean_url refuses (a bad port) is its own key, unchanged. Never
// throws.
std::string url_key(std::string_view url);

}  // namespace moorlet
