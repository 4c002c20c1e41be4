// The mesh part of the settings page: which transport node the instance
// joins and which mesh identities may use every page. It is built and saved
// on its own because it draws on the mesh names (src/mesh/mesh_constants.h)
// that the rest of the settings page has no need of.
//
// Thread-safe: values are read from and written to the settings store
// through the connection pool.
#pragma once

#include <string>
#include <string_view>

#include "records/records.h"

namespace moorlet {

// What a field of the settings form shows: the stored setting `key`
// (`fallback` when unset), or, for a refused form (`typed` not null), what
// was typed into it, so that nothing typed is lost.
std::string shown_setting(const FormValues* typed, std::string_view key, std::string_view fallback = "");

// The mesh section of the settings form, with every value escaped: the
// transport node fields (stored host and port, or the defaults), the link
// to the node directory, and the allowed identities field; `typed` as for
// shown_setting. It sits inside the settings form, so it is saved with the
// rest.
std::string mesh_settings_html(const FormValues* typed = nullptr);

// Why the mesh fields of a submitted settings form cannot be stored, as an
// HTML message for the settings page, or "" when they can. A transport host
// (trimmed, when not empty) must be a host name or an IP address
// (is_transport_host), since it goes into the mesh configuration file as it
// is; a transport port (trimmed, when not empty) must be a whole number from
// 1 to 65535. Start-up stops on either, and the settings page could not be
// reached then to mend it. The host is checked first.
std::string mesh_settings_refusal(const FormValues& body);

// Stores the mesh fields of a submitted settings form, in this order:
// `transport_host` and `transport_port` (trimmed) only when non-empty, so an
// emptied field keeps the earlier value (start-up always needs a node); then
// `allowed_identities` (trimmed, otherwise as typed), which an emptied field
// clears, so that access can be withdrawn. REQUIRES: mesh_settings_refusal
// found nothing wrong. The mesh side parses the identity list and ignores
// entries it cannot read.
void save_mesh_settings(const FormValues& body);

}  // namespace moorlet
