// Writing and checking the mesh stack's configuration file (see
// rns_config.h). The written text is fixed line for line; only the
// transport node's host and port vary. The match test reads the file with
// the stack's own parser so that it sees the file exactly as the stack will.
#include "mesh/rns_config.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "base/errors.h"
#include "base/integer_text.h"
#include "base/text.h"
#include "mesh/mesh_constants.h"
#include "reticulum/config.h"
#include "reticulum/reticulum.h"
#include "storage/database.h"
#include "storage/settings.h"

namespace moorlet {

namespace fs = std::filesystem;

namespace {

constexpr const char* CONFIG_FILE_NAME = "config";

// A whole number as a person may type it: optional white space around an
// optional sign and decimal digits. Anything else, or a number too large
// for an int, is refused.
std::optional<int> parse_whole_number(std::string_view text) {
  const std::optional<int64_t> value = parse_int64(trim_ascii_space(text));
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

// `text` quoted for a POSIX shell.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Writes beside the target and renames over it, so that a failure half way
// never leaves the stack a truncated file to start from.
void write_file_atomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("Cannot write " + temporary.string());
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    fs::remove(temporary);
    throw std::runtime_error("Cannot write " + path.string() + ": " + reason);
  }
}

// `text` for a message printed on a terminal: control characters are shown
// as \xNN, so a stored line break cannot pass for a line of the message.
std::string printable(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// Why start-up cannot use the stored setting `key`. The settings page cannot
// be reached while start-up stops, so the message names the database file
// that holds the setting and a sqlite3 command that mends it.
InvalidValue unusable_setting(std::string_view key, std::string_view fault, std::string_view value,
                              std::string_view what, std::string_view usual) {
  const std::string db = database_path();
  return InvalidValue("The setting " + std::string(key) + " is " + std::string(fault) + ": '" +
                      printable(value) + "'. It is kept in the settings table of " + db +
                      "; set it to the transport node's " + std::string(what) + " (" + std::string(usual) +
                      " unless yours differs), e.g. sqlite3 " + shell_quoted(db) +
                      " \"UPDATE settings SET value = '" + std::string(usual) + "' WHERE key = '" +
                      std::string(key) + "'\"");
}

InvalidValue unusable_host(std::string_view host) {
  return unusable_setting("transport_host", "not a host name or an IP address", host, "host name",
                          DEFAULT_TRANSPORT_HOST);
}

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':';
}

bool is_ipv6_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

TransportSettings read_transport_settings() {
  TransportSettings settings;
  settings.host = get_setting("transport_host", DEFAULT_TRANSPORT_HOST);
  if (!is_transport_host(settings.host)) throw unusable_host(settings.host);
  const std::string port_text = get_setting("transport_port", std::to_string(DEFAULT_TRANSPORT_PORT));
  std::optional<int> port = parse_whole_number(port_text);
  if (!port) {
    throw unusable_setting("transport_port", "not a whole number", port_text, "port",
                           std::to_string(DEFAULT_TRANSPORT_PORT));
  }
  settings.port = *port;
  return settings;
}

bool is_transport_port(std::string_view text) {
  constexpr int LAST_PORT = 65535;
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > LAST_PORT) return false;
  }
  return value >= 1;
}

bool is_transport_host(std::string_view text) {
  constexpr size_t LONGEST_HOST = 255;
  if (text.empty() || text.size() > LONGEST_HOST) return false;
  if (text.front() == '[') {
    if (text.size() < 3 || text.back() != ']') return false;
    const std::string_view address = text.substr(1, text.size() - 2);
    return address.find(':') != std::string_view::npos &&
           std::all_of(address.begin(), address.end(), is_ipv6_character);
  }
  return std::all_of(text.begin(), text.end(), is_host_character);
}

std::optional<std::string> rns_config_dir_from_env() {
  const char* dir = std::getenv("RNS_CONFIG_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::string(dir);
}

std::string resolve_rns_config_dir(const std::optional<std::string>& config_dir) {
  return config_dir ? *config_dir : reticulum::default_config_dir();
}

std::string rns_config_text(const std::string& host, int port) {
  if (!is_transport_host(host)) throw unusable_host(host);
  return "[reticulum]\n"
         "  enable_transport = False\n"
         "  share_instance = No\n"
         "\n"
         "[logging]\n"
         "  loglevel = 4\n"
         "\n"
         "[interfaces]\n"
         "  [[Default Interface]]\n"
         "    type = AutoInterface\n"
         "    enabled = Yes\n"
         "\n"
         "  [[TCP Transport]]\n"
         "    type = TCPClientInterface\n"
         "    enabled = yes\n"
         "    target_host = " + host + "\n"
         "    target_port = " + std::to_string(port) + "\n";
}

bool transport_settings_match(const std::string& config_file, const std::string& host, int port) {
  try {
    const reticulum::Config config = reticulum::Config::load(config_file);
    const reticulum::ConfigSection* interfaces = config.section("interfaces");
    if (interfaces == nullptr) return false;
    const reticulum::ConfigSection* tcp = interfaces->subsection("TCP Transport");
    if (tcp == nullptr) return false;
    std::optional<std::string> target_host = tcp->get("target_host");
    std::optional<std::string> target_port = tcp->get("target_port");
    if (!target_host || !target_port) return false;
    return trim_ascii_space(*target_host) == host && trim_ascii_space(*target_port) == std::to_string(port);
  } catch (const std::exception&) {
    // Unreadable or unparseable: the caller writes a fresh file.
    return false;
  }
}

void ensure_rns_config(const std::optional<std::string>& config_dir,
                       const std::optional<std::string>& transport_host,
                       std::optional<int> transport_port) {
  ensure_rns_config(config_dir, transport_host, transport_port, std::cout);
}

void ensure_rns_config(const std::optional<std::string>& config_dir,
                       const std::optional<std::string>& transport_host,
                       std::optional<int> transport_port, std::ostream& console) {
  const fs::path dir = resolve_rns_config_dir(config_dir);
  std::string host;
  int port = 0;
  if (transport_host && transport_port) {
    host = *transport_host;
    port = *transport_port;
  } else {
    TransportSettings settings = read_transport_settings();
    host = transport_host ? *transport_host : settings.host;
    port = transport_port ? *transport_port : settings.port;
  }
  if (!is_transport_host(host)) throw unusable_host(host);
  const fs::path file = dir / CONFIG_FILE_NAME;
  if (transport_settings_match(file.string(), host, port)) return;
  fs::create_directories(dir);
  write_file_atomically(file, rns_config_text(host, port));
  console << "Created Reticulum config at " << file.string() << std::endl;
}

}  // namespace moorlet
