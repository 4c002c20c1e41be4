// Fuzzes the configuration reader: any text must either parse or be refused
// with ConfigError, and a parsed file must answer every getter on every
// section without any other kind of failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reticulum/config.h"

namespace {

void visit(const reticulum::ConfigSection& section) {
  for (const auto& [key, value] : section.entries()) {
    section.get_list(key);
    try {
      section.get_bool(key, false);
    } catch (const reticulum::ConfigError&) {
    }
    try {
      section.get_int(key, 0, -1000, 1000);
    } catch (const reticulum::ConfigError&) {
    }
  }
  for (const auto& child : section.subsections()) visit(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    visit(reticulum::Config::parse(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const reticulum::ConfigError&) {
  }
  return 0;
}
