// The mesh section of the settings page. The transport node takes effect at
// the next start (start-up writes the mesh configuration from it); the
// allowed identities are read by the mesh request handler on every request,
// so a change there applies at once.
#include "web/kit/settings_mesh.h"

#include <string>

#include "base/escape.h"
#include "base/text.h"
#include "mesh/mesh_constants.h"
#include "mesh/rns_config.h"
#include "storage/settings.h"
#include "web/kit/form_text.h"

namespace moorlet {

// Shows, checks and stores the mesh fields of the settings form. A submitted form goes to
// mesh_settings_refusal first, and to save_mesh_settings only when that returns "". After a
// refusal, mesh_settings_html is given the same form values, and shown_setting then fills the
// fields from them instead of the settings store. The check and the save trim host and port alike,
// so the text stored is the text that was checked.
std::string shown_setting(const FormValues* typed, std::string_view key, std::string_view fallback) {
  // With a typed form the fallback is not used, so a field the user emptied does not fill up with
  // the default again.
  return typed != nullptr ? typed->first_or(key) : get_setting(key, fallback);
}

std::string mesh_settings_html(const FormValues* typed) {
  const std::string default_port = std::to_string(DEFAULT_TRANSPORT_PORT);
  const std::string host = shown_setting(typed, "transport_host", DEFAULT_TRANSPORT_HOST);
  const std::string port = shown_setting(typed, "transport_port", default_port);
  const std::string allowed = shown_setting(typed, "allowed_identities");

  std::string html =
      "<h2>mesh network</h2><p>Connect to a Reticulum transport node to reach other peers.</p>";
  html += "<small>Default: " + esc(DEFAULT_TRANSPORT_HOST) + ":" + esc(default_port) +
          "</small><br>";
  html += "<input name=\"transport_host\" value=\"" + esc(host) +
          "\" placeholder=\"hostname\" size=\"30\"> <input name=\"transport_port\" value=\"" +
          esc(port) + "\" placeholder=\"port\" size=\"6\"><br>";
  // "noopener" keeps the opened page from reaching this one through window.opener, and
  // "noreferrer" keeps this instance's address from being sent along.
  html += "<p><a href=\"" + esc(MESH_NODE_DIRECTORY_URL) +
          "\" target=\"_blank\" rel=\"noreferrer noopener\">discover more nodes</a></p><br>";
  html +=
      "<h3>allowed identities</h3><p>Mesh identities listed here, such as the one "
      "<code>moorlet-gateway</code> prints when it starts, may use every page of this "
      "instance over the mesh. Everyone else only gets the shared site list.</p>"
      "<textarea name=\"allowed_identities\" rows=\"3\" cols=\"60\" "
      "placeholder=\"identity hashes, separated by commas or spaces\">";
  // Escaped so that a stored or typed "</textarea>" cannot end the field early and spill into the
  // page.
  html += esc(allowed);
  html += "</textarea><br><br>";
  return html;
}

std::string mesh_settings_refusal(const FormValues& body) {
  const std::string host(trim_white_space(body.first_or("transport_host")));
  // An empty host passes because saving skips it and leaves the stored one in place.
  if (!host.empty() && !is_transport_host(host)) {
    return "Nothing saved: the transport host must be a host name or an IP address, not '" + esc(host) + "'.";
  }
  const std::string port(trim_white_space(body.first_or("transport_port")));
  // " 8000 " passes once trimmed, while "70000" is refused for being above the range.
  if (port.empty() || is_transport_port(port)) return "";
  return "Nothing saved: the transport port must be a whole number from 1 to 65535, not '" +
         esc(port) + "'.";
}

// Nothing is checked again here, and each value is written by its own call.
void save_mesh_settings(const FormValues& body) {
  const std::string host(trim_white_space(body.first_or("transport_host")));
  const std::string port(trim_white_space(body.first_or("transport_port")));
  if (!host.empty()) set_setting("transport_host", host);
  if (!port.empty()) set_setting("transport_port", port);
  set_setting("allowed_identities", std::string(trim_white_space(body.first_or("allowed_identities"))));
}

}  // namespace moorlet
