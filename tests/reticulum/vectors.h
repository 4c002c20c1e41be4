// Loads the published wire vectors kept beside the tests.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "reticulum/bytes.h"

namespace reticulum::testing {

inline nlohmann::json load_vectors(const std::string& file) {
  std::ifstream in(std::string(MOORLET_SOURCE_DIR) + "/tests/reticulum/vectors/" + file);
  return nlohmann::json::parse(in);
}

// The hex string at `value` as bytes.
inline Bytes hex(const nlohmann::json& value) { return from_hex(value.get<std::string>()); }

}  // namespace reticulum::testing
