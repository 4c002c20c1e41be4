// The mesh stack's configuration as Moorlet writes it: one file, "config" in
// the configuration directory, that joins the local network through an
// AutoInterface and the transport node from the settings over TCP. The file
// is written on first start and whenever it no longer names the transport
// node the settings ask for; a file that already names it is left exactly as
// the user keeps it, other interfaces and all.
//
// Thread-safety: plain functions meant for start-up; two processes writing
// the same directory at once each write the whole file (the last one wins).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// The transport node from the settings.
struct TransportSettings {
  std::string host;
  int port = 0;
};

// Reads `transport_host` (default DEFAULT_TRANSPORT_HOST) and
// `transport_port` (default "4242"). Throws InvalidValue when the host is
// not one is_transport_host accepts or the port text is not a whole number;
// its message names the setting, the database file that holds it and a
// sqlite3 command that mends it, since the settings page cannot be reached
// while start-up stops here. REQUIRES: init_db() has run.
TransportSettings read_transport_settings();

// True when `text` is a port the settings page may store: decimal digits
// only, with a value from 1 to 65535.
bool is_transport_port(std::string_view text);

// True when `text` is a host the settings page may store and the
// configuration file may name: a host name or IPv4 address (ASCII letters,
// digits, "-" and "."), an IPv6 address (hexadecimal digits, ":" and "."),
// or an IPv6 address in square brackets; at most 255 characters. Nothing
// else, so that the value stands in the file as it is and can never add a
// line, a section or a comment to it.
bool is_transport_host(std::string_view text);

// The configuration directory: RNS_CONFIG_DIR taken literally (no "~"
// expansion) when it is set and not empty, else nullopt.
std::optional<std::string> rns_config_dir_from_env();

// The directory to use: `config_dir`, or "~/.reticulum" with the home
// directory expanded.
std::string resolve_rns_config_dir(const std::optional<std::string>& config_dir);

// The 17-line configuration text naming `host`:`port`. Throws InvalidValue,
// worded as read_transport_settings words it, when `host` is not one
// is_transport_host accepts: whatever stored it, such a value would change
// the file's structure rather than name a node.
std::string rns_config_text(const std::string& host, int port);

// True when the file at `config_file` has an "[interfaces]" section with a
// "[[TCP Transport]]" subsection whose target_host (trimmed) equals `host`
// exactly and whose target_port (trimmed) equals `port` written in decimal,
// compared as text. Never throws: a missing or unparseable file, section or
// key gives false.
bool transport_settings_match(const std::string& config_file, const std::string& host, int port);

// Leaves "<dir>/config" alone when it matches; otherwise creates the
// directory (and parents) and writes the file anew, then prints
// "Created Reticulum config at {path}" on `console`. Absent arguments: the
// directory as resolve_rns_config_dir gives it, the host and port from the
// settings (read_transport_settings). Throws InvalidValue, before anything
// is read or written, for a host rns_config_text refuses; std::runtime_error
// (or std::filesystem::filesystem_error) when the directory or file cannot be
// written; and what read_transport_settings throws.
void ensure_rns_config(const std::optional<std::string>& config_dir = std::nullopt,
                       const std::optional<std::string>& transport_host = std::nullopt,
                       std::optional<int> transport_port = std::nullopt);
void ensure_rns_config(const std::optional<std::string>& config_dir,
                       const std::optional<std::string>& transport_host,
                       std::optional<int> transport_port, std::ostream& console);

}  // namespace moorlet
