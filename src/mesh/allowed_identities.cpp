// Parsing the allowed-identities setting (see allowed_identities.h). The
// setting is typed by a person, so the parser is forgiving about separators
// and letter case but strict about what counts as a hash: only exactly 16
// bytes of hex, so that no prefix or fragment can ever match an identity.
#include "mesh/allowed_identities.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "reticulum/destination.h"

namespace moorlet {

namespace {

bool is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<reticulum::Bytes> parse_allowed_identities(std::string_view text) {
  std::vector<reticulum::Bytes> hashes;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (end > i) {
      try {
        // parse_hash takes 32 hex digits of either case, bare or pretty.
        hashes.push_back(reticulum::parse_hash(text.substr(i, end - i)));
      } catch (const std::invalid_argument&) {
        // Not a hash: ignored, the rest of the list still counts.
      }
    }
    i = end;
  }
  return hashes;
}

bool is_allowed_identity(const std::optional<reticulum::Identity>& peer, std::string_view text) {
  if (!peer) return false;
  const std::vector<reticulum::Bytes> allowed = parse_allowed_identities(text);
  return std::find(allowed.begin(), allowed.end(), peer->hash()) != allowed.end();
}

}  // namespace moorlet
