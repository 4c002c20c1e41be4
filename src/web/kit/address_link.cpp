// Links to stored addresses (see address_link.h).
#include "web/kit/address_link.h"

#include "base/escape.h"
#include "base/text.h"

namespace moorlet {

namespace {

bool has_scheme(std::string_view url, std::string_view prefix) {
  return url.size() >= prefix.size() && lower_ascii(url.substr(0, prefix.size())) == prefix;
}

}  // namespace

bool is_web_address(std::string_view url) { return has_scheme(url, "http://") || has_scheme(url, "https://"); }

std::string address_link(std::string_view url, std::string_view label, Linked linked) {
  const bool link = is_web_address(url) || (linked == Linked::WEB_AND_MESH && has_scheme(url, "reticulum:"));
  if (!link) return esc(label);
  // The link keeps the letter case of the stored address; lowering serves only the scheme test.
  return "<a href=\"" + esc(url) + "\" rel=\"noreferrer noopener\">" + esc(label) + "</a>";
}

}  // namespace moorlet
