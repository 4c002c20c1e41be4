// The owner's list of peers that may use every page of this instance over
// the mesh: the setting `allowed_identities`, identity hashes (32 hex digits,
// either letter case, optionally between "<" and ">") separated by commas or
// white space. Entries that are no such hash are ignored, so a typo narrows
// the list rather than breaking it.
//
// Thread-safety: plain functions, safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "reticulum/bytes.h"
#include "reticulum/identity.h"

namespace moorlet {

// The setting's key, shared with the settings page.
inline constexpr const char* ALLOWED_IDENTITIES_SETTING = "allowed_identities";

// The 16-byte identity hashes named in `text`, in order, duplicates kept.
std::vector<reticulum::Bytes> parse_allowed_identities(std::string_view text);

// True when `peer` (the identity a peer proved on its link, if any) is one of
// those named in `text`. An unidentified peer is never allowed.
bool is_allowed_identity(const std::optional<reticulum::Identity>& peer, std::string_view text);

}  // namespace moorlet
