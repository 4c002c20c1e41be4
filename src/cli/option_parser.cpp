// Reading command lines (see option_parser.h).
#include "cli/option_parser.h"

#include <optional>

namespace moorlet {

namespace {

bool looks_like_option(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view rest = arg.substr(1);
  for (char c : rest) {
    if ((c < '0' || c > '9') && c != '.') return true;
  }
  return false;
}

const OptionSpec& find_long(std::span<const OptionSpec> options, std::string_view name, const OptionHabits& habits,
                            const std::string& arg) {
  std::vector<const OptionSpec*> matches;
  for (const OptionSpec& spec : options) {
    if (spec.long_name.empty()) continue;
    if (spec.long_name == name) return spec;
    if (habits.long_prefixes && spec.long_name.starts_with(name)) matches.push_back(&spec);
  }
  if (matches.empty()) throw UsageError{"unrecognized arguments: " + std::string(name), arg};
  if (matches.size() > 1) {
    std::string candidates;
    for (const OptionSpec* spec : matches) {
      candidates += (candidates.empty() ? "" : ", ") + std::string(spec->long_name);
    }
    throw UsageError{"ambiguous option: " + std::string(name) + " could match " + candidates, arg};
  }
  return *matches.front();
}

const OptionSpec& find_short(std::span<const OptionSpec> options, char name, const std::string& arg) {
  for (const OptionSpec& spec : options) {
    if (spec.short_name != 0 && spec.short_name == name) return spec;
  }
  throw UsageError{"unrecognized arguments: -" + std::string(1, name), arg};
}

}  // namespace

bool read_options(const std::vector<std::string>& args, std::span<const OptionSpec> options,
                  const OptionHabits& habits, const OptionVisitor& on_option, const OperandVisitor& on_operand) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options.empty() || !looks_like_option(arg)) {
      on_operand(arg);
      continue;
    }
    // The value of an option: the rest of this argument if given there,
    // else the next argument (unless that looks like an option itself).
    auto value_for = [&](const OptionSpec& spec, std::optional<std::string> attached) {
      if (attached) return *attached;
      if (i + 1 < args.size() && (!habits.values_unlike_options || !looks_like_option(args[i + 1]))) {
        return args[++i];
      }
      throw UsageError{"argument " + std::string(spec.display) + ": expected one argument", arg};
    };
    if (arg == "--" && habits.double_dash_ends) {
      for (size_t k = i + 1; k < args.size(); ++k) on_operand(args[k]);
      return true;
    }
    if (arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      const OptionSpec& spec = find_long(options, std::string_view(arg).substr(0, eq), habits, arg);
      std::optional<std::string> attached;
      if (eq != std::string::npos) attached = arg.substr(eq + 1);
      if (!spec.takes_value && attached) {
        throw UsageError{
            "argument " + std::string(spec.display) + ": ignored explicit argument '" + *attached + "'", arg};
      }
      if (!on_option(spec, spec.takes_value ? value_for(spec, attached) : "")) return false;
      continue;
    }
    if (!habits.short_groups && arg.size() != 2) {
      throw UsageError{"unrecognized arguments: " + arg, arg};
    }
    // Grouped short options: flags first; a value-taking option takes the
    // rest of the argument ("-vp8080").
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec& spec = find_short(options, arg[k], arg);
      std::string value;
      if (spec.takes_value) {
        std::optional<std::string> attached;
        if (k + 1 < arg.size()) attached = arg.substr(k + 1);
        value = value_for(spec, attached);
        k = arg.size();
      }
      if (!on_option(spec, value)) return false;
    }
  }
  return true;
}

}  // namespace moorlet
