// Reading a program's command line against its table of options, the one
// way every Moorlet program (moorlet, moorlet-gateway, moorlet-relay) reads
// its arguments. The reader walks the arguments in order and hands each
// option with its value, and each other argument (an operand), to the
// program, which applies them and words its own usage messages.
//
// How loosely a command line is read is the program's choice (OptionHabits):
// by default long options may be abbreviated to any unique prefix, short
// flags may be grouped ("-vp8080"), values follow as the next argument, or
// after "=" (long) or directly (short), and "--" ends the options; a program
// that wants exactly its documented forms switches these off.
//
// Thread-safe (no shared state). Throws UsageError for a command line that
// cannot be read; whatever the visitors throw passes through.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// One option of a program.
struct OptionSpec {
  int id = 0;                  // the program's own name for it
  char short_name = 0;         // "-p" has 'p'; 0 for none
  std::string_view long_name;  // "--port"; empty for none
  std::string_view display;    // how messages name it: "-p/--port"
  bool takes_value = false;
};

struct OptionHabits {
  bool long_prefixes = true;     // "--po" names "--port" when no other long option begins so
  bool short_groups = true;      // several short options in one argument, a value-taking one last
  bool double_dash_ends = true;  // "--" makes every later argument an operand
  // A value given as the next argument may not look like an option (it may
  // be a negative number such as "-5"); false takes whatever follows.
  bool values_unlike_options = true;
};

// The habits of common option parsers: everything above switched on.
inline constexpr OptionHabits LENIENT_HABITS{};
// Exactly the documented forms: "--name VALUE", "--name=VALUE", "-x".
inline constexpr OptionHabits STRICT_HABITS{false, false, false, false};

// A command line that cannot be read. `reason` is worded as common option
// parsers word it ("unrecognized arguments: -x", "argument -p/--port:
// expected one argument"); `argument` is the argument it was found in.
struct UsageError {
  std::string reason;
  std::string argument;
};

// Receives an option and its value ("" when it takes none); returns false
// to stop reading here (as help does).
using OptionVisitor = std::function<bool(const OptionSpec& option, const std::string& value)>;
// Receives an argument that is not an option.
using OperandVisitor = std::function<void(const std::string& operand)>;

// Reads `args` (the arguments after the program name) in order. An argument
// is an option when it begins with "-", is longer than that and is not a
// number ("-5" is an operand); a program whose table is empty takes every
// argument as an operand. Returns false when `on_option` stopped the
// reading, true when every argument was read. Throws UsageError at the
// first argument that names no option, misses its value, or gives a value
// to an option that takes none.
bool read_options(const std::vector<std::string>& args, std::span<const OptionSpec> options,
                  const OptionHabits& habits, const OptionVisitor& on_option, const OperandVisitor& on_operand);

}  // namespace moorlet
