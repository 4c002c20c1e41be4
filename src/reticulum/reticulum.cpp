// Stack start-up from a configuration directory, and shutdown (see
// reticulum.h).
#include "reticulum/reticulum.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "reticulum/config.h"
#include "reticulum/interface_factory.h"
#include "reticulum/log.h"
#include "reticulum/relay.h"

namespace reticulum {

// Brings the stack up in a fixed order and takes it down again. The constructor creates the
// transport, lets load_config set the log level, relay role and interfaces, and then starts the
// transport before the interfaces. load_config only hooks interfaces up and collects them;
// starting is left to the constructor. The text below is what ensure_config_file writes when the
// directory has no configuration yet.
const char* const DEFAULT_CONFIG =
    "[reticulum]\n"
    "  enable_transport = False\n"
    "  share_instance = No\n"
    "\n"
    "[logging]\n"
    "  loglevel = 4\n"
    "\n"
    "[interfaces]\n"
    "  [[Default Interface]]\n"
    "    type = AutoInterface\n"
    "    enabled = Yes\n";

std::string default_config_dir() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.reticulum";
}

Reticulum::Reticulum(ReticulumOptions options) : transport_(Transport::create(options.transport)) {
  if (options.use_config) {
    config_dir_ = options.config_dir ? *options.config_dir : default_config_dir();
    load_config();
  }
  transport_->start();
  for (const auto& interface : interfaces_) interface->start();
}

Reticulum::~Reticulum() {
  // The transport stops first here too, while the interfaces it was given still exist.
  transport_->stop();
  for (const auto& interface : interfaces_) interface->stop();
}

std::string ensure_config_file(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string path = dir + "/config";
  std::error_code error;
  if (fs::exists(path, error)) return path;
  // Errors are not examined here: a directory that could not be made shows up as a failed write
  // below.
  fs::create_directories(dir, error);
  std::ofstream out(path);
  out << DEFAULT_CONFIG;
  out.close();
  // Tested after close(), because buffered text may fail to reach the disk only when it is
  // flushed.
  if (!out) throw std::runtime_error("cannot write default mesh configuration " + path);
  log(LogLevel::NOTICE, "wrote default mesh configuration " + path);
  return path;
}

void Reticulum::load_config() {
  Config config = Config::load(ensure_config_file(config_dir_));
  if (const ConfigSection* logging = config.section("logging")) {
    set_log_level(static_cast<LogLevel>(logging->get_int("loglevel", 4, 0, 7)));
  }
  if (const ConfigSection* main = config.section("reticulum")) {
    if (main->get_bool("enable_transport", false)) {
      enable_relay(*transport_, load_or_create_transport_identity(config_dir_));
      log(LogLevel::NOTICE, "relay role enabled: this node forwards for others");
    }
  }
  for (const auto& interface : build_interfaces(config)) {
    transport_->add_interface(interface);
    interfaces_.push_back(interface);
  }
}

void Reticulum::add_interface(const std::shared_ptr<Interface>& interface) {
  transport_->add_interface(interface);
  interfaces_.push_back(interface);
  // The constructor's start loop has already run, so an interface added later must be started
  // here.
  interface->start();
}

std::shared_ptr<Destination> Reticulum::register_destination(std::shared_ptr<Destination> destination) {
  transport_->register_destination(destination);
  return destination;
}

}  // namespace reticulum
