// Builds the interfaces named in the "[interfaces]" section of a parsed
// configuration file, one per "[[Name]]" subsection:
//
//   type = TCPClientInterface   target_host, target_port
//   type = TCPServerInterface   listen_ip (default 0.0.0.0), listen_port
//   type = AutoInterface        group_id, discovery_scope, multicast_address_type,
//                               discovery_port, unicast_discovery_port,
//                               data_port, devices, ignored_devices
//
// "enabled" (or its older spelling "interface_enabled") switches a
// subsection off with No/False; a subsection without either is used. A
// subsection of an unknown type, or one whose options are missing or wrong,
// is reported on the console and skipped: one bad entry must not keep the
// node off the network it can still reach.
//
// Thread-safety: a plain function of its arguments (it logs through log.h).
#pragma once

#include <memory>
#include <vector>

#include "reticulum/config.h"
#include "reticulum/interface.h"

namespace reticulum {

// The interfaces of `config`, in file order, not yet started.
std::vector<std::shared_ptr<Interface>> build_interfaces(const Config& config);

// One interface from one subsection. Throws ConfigError for an unknown type
// or a missing or wrong option; returns nullptr for a disabled subsection.
std::shared_ptr<Interface> build_interface(const ConfigSection& section);

}  // namespace reticulum
