// What the console shows of a request. The front end logs every request line
// as the browser sent it, but a request line can carry a secret: the
// bookmarklet puts the bookmark token in the query of GET "/bookmark", and
// anyone who reads that token from a terminal scroll-back or a captured log
// could make this instance fetch and save pages. The token's value is
// therefore replaced before the line is printed.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// Shown in place of a masked value.
inline constexpr std::string_view MASKED_VALUE = "***";

// `request_line` ("METHOD TARGET VERSION", raw bytes) with the value of every
// query field named `token` replaced by MASKED_VALUE when the target's path
// is "/bookmark" as the request record would read it. A field counts as
// `token` when its name decodes to that ("%74oken" does), since that is what
// the web application reads; fields without "=" or with an empty value carry
// nothing and stay. Every other line comes back unchanged.
std::string mask_request_line(std::string_view request_line);

}  // namespace moorlet
