// The program's command line: `moorlet [-h] [-v] [-p PORT] [--host HOST]`.
// Parsing follows the habits of common option parsers: long options may be
// abbreviated to any unique prefix, values follow as the next argument or
// after "=" (long) or directly (short), short flags may be grouped, help ends
// the program at once with status 0 and a usage error with status 2.
// Thread-safe (no shared state).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace moorlet {

// Only this machine's browser can reach the interface unless the user says
// otherwise: the web interface has no login.
inline constexpr const char* DEFAULT_HOST = "127.0.0.1";

struct CommandLine {
  bool version = false;      // -v/--version
  int port = 0;              // -p/--port; 0 when absent or given as 0
  std::string host = DEFAULT_HOST;  // --host
};

struct CommandLineResult {
  // Set when the program goes on; empty when it ends with `exit_status`.
  std::optional<CommandLine> options;
  int exit_status = 0;
};

// Parses the arguments after the program name. Help text goes to `out`; a
// usage error prints the usage line and "moorlet: error: {reason}" to `err`.
CommandLineResult parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err);

}  // namespace moorlet
