// The mesh stack's configuration file reader.
//
// The file is a list of sections. "[name]" opens a top-level section;
// "[[name]]" opens a subsection of the section above it, "[[[name]]]" one of
// that subsection, and so on. Inside a section each line is "key = value".
// Indentation carries no meaning, lines whose first visible character is "#"
// are comments, and " # ..." after a value is a comment too unless the value
// is quoted. A typical file:
//
//   [reticulum]
//     enable_transport = False
//   [interfaces]
//     [[TCP Transport]]
//       type = TCPClientInterface
//       target_host = relay.example.org
//       target_port = 4242
//
// Entries before the first heading belong to the root section (name ""). Keys
// and section names are case-sensitive. Values are text; the typed getters
// convert on demand and throw ConfigError when a value does not convert, so a
// bad value is reported where it is used, with its section and key.
//
// Thread-safety: a parsed Config is immutable and may be read from several
// threads at once.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reticulum {

// A file that cannot be read or parsed, or a value of the wrong kind. The
// message names the line (for syntax errors) or the section and key.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigSection {
 public:
  ConfigSection() = default;
  ConfigSection(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}

  // The name between the brackets, e.g. "TCP Transport".
  const std::string& name() const { return name_; }
  // The heading path used in messages, e.g. "[interfaces] [[TCP Transport]]".
  const std::string& path() const { return path_; }

  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The raw text of `key`, without quotes and comment; nullopt when absent.
  std::optional<std::string> get(std::string_view key) const;
  std::string get_string(std::string_view key, std::string_view fallback = "") const;
  // Yes/No, True/False, On/Off, 1/0 in any letter case.
  bool get_bool(std::string_view key, bool fallback) const;
  // A decimal integer within [min, max].
  long long get_int(std::string_view key, long long fallback, long long min, long long max) const;
  // Comma-separated items with surrounding white space removed; empty items
  // are dropped. Absent key: empty list.
  std::vector<std::string> get_list(std::string_view key) const;

  // Entries in file order.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  // Subsections in file order.
  const std::vector<ConfigSection>& subsections() const { return subsections_; }
  // The subsection called `name`, or nullptr.
  const ConfigSection* subsection(std::string_view name) const;

 private:
  friend class ConfigParser;
  const std::string* find(std::string_view key) const;

  std::string name_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> entries_;
  std::vector<ConfigSection> subsections_;
};

// A whole file: the root section, whose subsections are the top-level
// "[name]" sections.
class Config : public ConfigSection {
 public:
  Config() = default;

  // Parses `text`. Throws ConfigError naming the first bad line.
  static Config parse(std::string_view text);
  // Reads and parses the file at `path`. Throws ConfigError when the file
  // cannot be read or parsed.
  static Config load(const std::string& path);

  // The top-level section called `name`, or nullptr.
  const ConfigSection* section(std::string_view name) const { return subsection(name); }
};

// Parses a boolean word as the getters do; nullopt when it is none.
std::optional<bool> parse_config_bool(std::string_view text);

}  // namespace reticulum
