// The command-line reader with strict habits, as moorlet-relay reads its
// line (the lenient habits are covered through moorlet's own command line
// in tests/app/command_line_test.cpp), and with an empty table, as
// moorlet-gateway reads its.
#include "cli/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moorlet {
namespace {

enum { HELP, CONFIG };
constexpr OptionSpec OPTIONS[] = {
    {HELP, 'h', "--help", "-h/--help", false},
    {CONFIG, 0, "--config", "--config", true},
};

// What a strict reading of `args` gave: each option as "name=value" or
// "operand:text", then "stop" or "error:{argument}".
std::vector<std::string> read_strictly(const std::vector<std::string>& args,
                                       std::span<const OptionSpec> options = OPTIONS) {
  std::vector<std::string> seen;
  try {
    const bool all = read_options(
        args, options, STRICT_HABITS,
        [&](const OptionSpec& option, const std::string& value) {
          seen.push_back(std::string(option.display) + "=" + value);
          return option.id != HELP;
        },
        [&](const std::string& operand) { seen.push_back("operand:" + operand); });
    if (!all) seen.push_back("stop");
  } catch (const UsageError& error) {
    seen.push_back("error:" + error.argument);
  }
  return seen;
}

TEST(OptionParserTest, StrictHabitsTakeOnlyTheDocumentedForms) {
  using Seen = std::vector<std::string>;
  struct Case {
    std::vector<std::string> args;
    Seen seen;
  };
  const std::vector<Case> cases = {
      {{"--config", "dir"}, {"--config=dir"}},
      {{"--config=dir", "--config", "other"}, {"--config=dir", "--config=other"}},
      {{"--config", "-h"}, {"--config=-h"}},  // a value may look like an option
      {{"-h", "--bogus"}, {"-h/--help=", "stop"}},
      {{"--bogus", "-h"}, {"error:--bogus"}},
      {{"--conf", "dir"}, {"error:--conf"}},  // no abbreviations
      {{"-hh"}, {"error:-hh"}},               // no groups
      {{"--help=1"}, {"error:--help=1"}},
      {{"--config"}, {"error:--config"}},
      {{"--", "dir"}, {"error:--"}},
      {{"-5", "-", "dir"}, {"operand:-5", "operand:-", "operand:dir"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_strictly(c.args), c.seen) << ::testing::PrintToString(c.args);
}

TEST(OptionParserTest, WithoutOptionsEveryArgumentIsAnOperand) {
  EXPECT_EQ(read_strictly({"-h", "--config", "x"}, {}),
            (std::vector<std::string>{"operand:-h", "operand:--config", "operand:x"}));
}

}  // namespace
}  // namespace moorlet
