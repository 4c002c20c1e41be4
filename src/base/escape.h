// HTML escaping. Every value from the database or from a request that a page
// shows, as text or inside an attribute, goes through esc() where the page
// (or the message carrying the value) is built.
//
// Pure functions; thread-safe.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace moorlet {

// `s` with "&" -> "&amp;" (first, so nothing is escaped twice), "<" -> "&lt;",
// ">" -> "&gt;", '"' -> "&quot;" and "'" -> "&#x27;". Safe inside element text
// and inside attribute values quoted either way.
std::string esc(std::string_view s);

// A number shown on a page is its decimal digits (which need no escaping).
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string esc(T value) {
  return std::to_string(value);
}

}  // namespace moorlet
