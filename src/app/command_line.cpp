// Command-line parsing for the moorlet program (see command_line.h).
#include "app/command_line.h"

#include <string_view>

#include "base/integer_text.h"
#include "cli/option_parser.h"

namespace moorlet {

namespace {

constexpr std::string_view USAGE = "usage: moorlet [-h] [-v] [-p PORT] [--host HOST]\n";
constexpr std::string_view HELP_TEXT =
    "\n"
    "Personal decentralized search engine\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  -v, --version         Show version\n"
    "  -p PORT, --port PORT  HTTP gateway port (default: 8080)\n"
    "  --host HOST           HTTP listen address (default: 127.0.0.1)\n";

constexpr int MAX_PORT = 65535;

enum OptionId { HELP, VERSION, PORT, HOST };

constexpr OptionSpec OPTIONS[] = {
    {HELP, 'h', "--help", "-h/--help", false},
    {VERSION, 'v', "--version", "-v/--version", false},
    {PORT, 'p', "--port", "-p/--port", true},
    {HOST, 0, "--host", "--host", true},
};

int parse_port(std::string_view text) {
  std::string_view digits = text;
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  const IntegerText port = read_integer(digits);
  if (port.fault == IntegerText::NOT_A_NUMBER) {
    throw UsageError{"argument -p/--port: invalid int value: '" + std::string(text) + "'", std::string(text)};
  }
  if (port.fault == IntegerText::OUT_OF_RANGE || port.value < 0 || port.value > MAX_PORT) {
    throw UsageError{"argument -p/--port: port must be between 0 and 65535, not " + std::string(text),
                     std::string(text)};
  }
  return static_cast<int>(port.value);
}

// Applies one option. Returns false when the program should end now (help).
bool apply(const OptionSpec& spec, const std::string& value, CommandLine& options, std::ostream& out) {
  switch (spec.id) {
    case HELP:
      out << USAGE << HELP_TEXT;
      return false;
    case VERSION:
      options.version = true;
      break;
    case PORT:
      options.port = parse_port(value);
      break;
    case HOST:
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
    const bool read_all = read_options(
        args, OPTIONS, LENIENT_HABITS,
        [&](const OptionSpec& spec, const std::string& value) { return apply(spec, value, options, out); },
        [&](const std::string& operand) { extra.push_back(operand); });
    if (!read_all) return {std::nullopt, 0};
    if (!extra.empty()) {
      std::string list;
      for (const auto& arg : extra) list += (list.empty() ? "" : " ") + arg;
      throw UsageError{"unrecognized arguments: " + list, extra.front()};
    }
  } catch (const UsageError& error) {
    err << USAGE << "moorlet: error: " << error.reason << "\n";
    return {std::nullopt, 2};
  }
  return {options, 0};
}

}  // namespace moorlet
