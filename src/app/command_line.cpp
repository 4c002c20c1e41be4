// Command-line parsing for the moorlet program (see command_line.h).
#include "app/command_line.h"

#include <charconv>
#include <string_view>

namespace moorlet {

namespace {

constexpr std::string_view USAGE = "usage: moorlet [-h] [-v] [-p PORT] [--host HOST]\n";
constexpr std::string_view HELP =
    "\n"
    "Personal decentralized search engine\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  -v, --version         Show version\n"
    "  -p PORT, --port PORT  HTTP gateway port (default: 8080)\n"
    "  --host HOST           HTTP listen address (default: 127.0.0.1)\n";

constexpr int MAX_PORT = 65535;

enum class Option { kHelp, kVersion, kPort, kHost };

struct OptionSpec {
  Option option;
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view display;  // as named in error messages
  bool takes_value;
};

constexpr OptionSpec OPTIONS[] = {
    {Option::kHelp, 'h', "--help", "-h/--help", false},
    {Option::kVersion, 'v', "--version", "-v/--version", false},
    {Option::kPort, 'p', "--port", "-p/--port", true},
    {Option::kHost, 0, "--host", "--host", true},
};

// Ends parsing with a usage error.
struct UsageError {
  std::string reason;
};

// An argument that looks like "-5" is a value (a negative number), not an
// option, since no option of this program looks like that.
bool looks_like_option(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view rest = arg.substr(1);
  bool number = !rest.empty();
  for (char c : rest) {
    if ((c < '0' || c > '9') && c != '.') number = false;
  }
  return !number;
}

const OptionSpec& find_long(std::string_view name) {
  std::vector<const OptionSpec*> matches;
  for (const auto& spec : OPTIONS) {
    if (spec.long_name == name) return spec;
    if (spec.long_name.starts_with(name)) matches.push_back(&spec);
  }
  if (matches.empty()) throw UsageError{"unrecognized arguments: " + std::string(name)};
  if (matches.size() > 1) {
    std::string candidates;
    for (const OptionSpec* spec : matches) {
      candidates += (candidates.empty() ? "" : ", ") + std::string(spec->long_name);
    }
    throw UsageError{"ambiguous option: " + std::string(name) + " could match " + candidates};
  }
  return *matches.front();
}

const OptionSpec& find_short(char name) {
  for (const auto& spec : OPTIONS) {
    if (spec.short_name == name) return spec;
  }
  throw UsageError{"unrecognized arguments: -" + std::string(1, name)};
}

int parse_port(std::string_view text) {
  std::string_view digits = text;
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  bool whole = !digits.empty() && end == digits.data() + digits.size() &&
               (digits.front() != '-' || digits.size() > 1);
  if (!whole || (error != std::errc() && error != std::errc::result_out_of_range)) {
    throw UsageError{"argument -p/--port: invalid int value: '" + std::string(text) + "'"};
  }
  if (error == std::errc::result_out_of_range || value < 0 || value > MAX_PORT) {
    throw UsageError{"argument -p/--port: port must be between 0 and 65535, not " +
                     std::string(text)};
  }
  return static_cast<int>(value);
}

// Applies one option. Returns false when the program should end now (help).
bool apply(const OptionSpec& spec, const std::string& value, CommandLine& options,
           std::ostream& out) {
  switch (spec.option) {
    case Option::kHelp:
      out << USAGE << HELP;
      return false;
    case Option::kVersion:
      options.version = true;
      break;
    case Option::kPort:
      options.port = parse_port(value);
      break;
    case Option::kHost:
      options.host = value;
      break;
  }
  return true;
}

}  // namespace

CommandLineResult parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err) {
  CommandLine options;
  std::vector<std::string> extra;
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // The value of an option: the rest of this argument if given there,
      // else the next argument unless that is an option itself.
      auto value_for = [&](const OptionSpec& spec, std::optional<std::string> attached) {
        if (attached) return *attached;
        if (i + 1 < args.size() && !looks_like_option(args[i + 1])) return args[++i];
        throw UsageError{"argument " + std::string(spec.display) + ": expected one argument"};
      };
      if (arg == "--") {
        extra.insert(extra.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      if (arg.starts_with("--")) {
        size_t eq = arg.find('=');
        const OptionSpec& spec = find_long(arg.substr(0, eq));
        std::optional<std::string> attached;
        if (eq != std::string::npos) attached = arg.substr(eq + 1);
        if (!spec.takes_value && attached) {
          throw UsageError{"argument " + std::string(spec.display) + ": ignored explicit argument '" +
                           *attached + "'"};
        }
        std::string value = spec.takes_value ? value_for(spec, attached) : "";
        if (!apply(spec, value, options, out)) return {std::nullopt, 0};
        continue;
      }
      if (looks_like_option(arg)) {
        // Grouped short options: flags first, a value-taking option last
        // takes the rest ("-vp8080").
        for (size_t k = 1; k < arg.size(); ++k) {
          const OptionSpec& spec = find_short(arg[k]);
          std::string value;
          if (spec.takes_value) {
            std::optional<std::string> attached;
            if (k + 1 < arg.size()) attached = arg.substr(k + 1);
            value = value_for(spec, attached);
            k = arg.size();
          }
          if (!apply(spec, value, options, out)) return {std::nullopt, 0};
        }
        continue;
      }
      extra.push_back(arg);
    }
    if (!extra.empty()) {
      std::string list;
      for (const auto& arg : extra) list += (list.empty() ? "" : " ") + arg;
      throw UsageError{"unrecognized arguments: " + list};
    }
  } catch (const UsageError& error) {
    err << USAGE << "moorlet: error: " << error.reason << "\n";
    return {std::nullopt, 2};
  }
  return {options, 0};
}

}  // namespace moorlet
