// Interface factory (see interface_factory.h). Option names and defaults
// live here and nowhere else.
#include "reticulum/interface_factory.h"

#include "reticulum/auto_interface.h"
#include "reticulum/log.h"
#include "reticulum/tcp_client_interface.h"
#include "reticulum/tcp_server_interface.h"

namespace reticulum {

namespace {

// Turns configuration subsections into interface objects that are built but not started.
// build_interface() first checks the on/off switch, then picks a class by "type" and reads its
// options through the helpers above it, which throw ConfigError naming the section and key.
// build_interfaces() calls it for each subsection and catches that error, so one bad entry is
// logged and skipped while the others still load.
std::string required(const ConfigSection& section, const char* key) {
  std::string value = section.get_string(key);
  if (value.empty()) throw ConfigError(section.path() + ": " + key + " is missing");
  return value;
}

// A negative fallback marks the option as mandatory: with -1 a missing key throws, while a
// fallback of 0 or more is used in its place. The upper bound of 65535 passed to get_int is what
// lets the result fit the 16-bit cast.
uint16_t port(const ConfigSection& section, const char* key, long long fallback, long long min = 1) {
  if (fallback < 0 && !section.has(key)) throw ConfigError(section.path() + ": " + key + " is missing");
  return static_cast<uint16_t>(section.get_int(key, fallback, min, 65535));
}

char word_digit(const ConfigSection& section, const char* key, const char* fallback,
                char (*digit)(const std::string&), const char* choices) {
  std::string word = section.get_string(key, fallback);
  char value = digit(word);
  // A zero character from `digit` means the word was not recognised.
  if (!value) throw ConfigError(section.path() + ": " + key + " = \"" + word + "\" is not one of " + choices);
  return value;
}

}  // namespace

std::shared_ptr<Interface> build_interface(const ConfigSection& section) {
  // "enabled" wins when both keys are present; "interface_enabled" is read only in its absence.
  // With neither, the interface is on.
  bool enabled = section.has("enabled") ? section.get_bool("enabled", true)
                                        : section.get_bool("interface_enabled", true);
  // A switched-off subsection may be half written; it is not checked.
  if (!enabled) return nullptr;
  const std::string type = required(section, "type");
  if (type == "TCPClientInterface") {
    std::string host = required(section, "target_host");
    uint16_t target_port = port(section, "target_port", -1);
    return std::make_shared<TcpClientInterface>(section.name(), host, target_port);
  }
  if (type == "TCPServerInterface") {
    std::string listen_ip = section.get_string("listen_ip", "0.0.0.0");
    // Port 0 asks the system for a free port; the console shows which.
    uint16_t listen_port = port(section, "listen_port", -1, 0);
    return std::make_shared<TcpServerInterface>(section.name(), listen_ip, listen_port);
  }
  if (type == "AutoInterface") {
    AutoInterfaceOptions options;
    // Defaults come from the freshly constructed options, so an absent key leaves the struct's own
    // value in place.
    options.group_id = section.get_string("group_id", options.group_id);
    if (options.group_id.empty()) throw ConfigError(section.path() + ": group_id is empty");
    options.discovery_scope = word_digit(section, "discovery_scope", "link", auto_interface_scope_digit,
                                         "link, admin, site, organisation, global");
    options.address_type = word_digit(section, "multicast_address_type", "temporary",
                                      auto_interface_address_type_digit, "temporary, permanent");
    options.discovery_port = port(section, "discovery_port", options.discovery_port);
    // Follows the configured discovery port unless set itself: 40000 gives 40001. At 65535 it
    // stays at 65535, because 65536 is not a port.
    options.unicast_discovery_port =
        port(section, "unicast_discovery_port", options.discovery_port == 65535 ? 65535 : options.discovery_port + 1);
    options.data_port = port(section, "data_port", options.data_port);
    options.devices = section.get_list("devices");
    options.ignored_devices = section.get_list("ignored_devices");
    return std::make_shared<AutoInterface>(section.name(), options);
  }
  throw ConfigError(section.path() + ": unknown interface type \"" + type + "\"");
}

std::vector<std::shared_ptr<Interface>> build_interfaces(const Config& config) {
  std::vector<std::shared_ptr<Interface>> interfaces;
  const ConfigSection* section = config.section("interfaces");
  if (!section) return interfaces;
  for (const ConfigSection& entry : section->subsections()) {
    try {
      // A disabled entry comes back as nullptr and is left out without a log line.
      if (auto interface = build_interface(entry)) interfaces.push_back(std::move(interface));
    } catch (const ConfigError& e) {
      log(LogLevel::ERROR, std::string("Skipping interface: ") + e.what());
    }
  }
  return interfaces;
}

}  // namespace reticulum
