// The moorlet command line, parsed in-process.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace moorlet {
namespace {

TEST(CommandLine, AcceptsTheOptionsInTheirUsualForms) {
  struct Case {
    std::vector<std::string> args;
    bool version;
    int port;
    std::string host;
  };
  const std::vector<Case> cases = {
      {{}, false, 0, "127.0.0.1"},
      {{"--version"}, true, 0, "127.0.0.1"},
      {{"-p", "9000"}, false, 9000, "127.0.0.1"},
      {{"-p9000"}, false, 9000, "127.0.0.1"},
      {{"--port=9000"}, false, 9000, "127.0.0.1"},
      {{"--po", "9000"}, false, 9000, "127.0.0.1"},
      {{"-vp", "9000"}, true, 9000, "127.0.0.1"},
      {{"--port", "0"}, false, 0, "127.0.0.1"},
      {{"--port", " +65535 "}, false, 65535, "127.0.0.1"},
      {{"--port", "1", "--port", "2"}, false, 2, "127.0.0.1"},
      {{"--host", "0.0.0.0"}, false, 0, "0.0.0.0"},
      {{"--ho=::1"}, false, 0, "::1"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    CommandLineResult result = parse_command_line(c.args, out, err);
    ASSERT_TRUE(result.options) << testing::PrintToString(c.args) << err.str();
    EXPECT_EQ(result.options->version, c.version) << testing::PrintToString(c.args);
    EXPECT_EQ(result.options->port, c.port) << testing::PrintToString(c.args);
    EXPECT_EQ(result.options->host, c.host) << testing::PrintToString(c.args);
    EXPECT_EQ(out.str() + err.str(), "");
  }
}

TEST(CommandLine, RefusesBadArgumentsWithUsageAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"--port", "abc"}, "argument -p/--port: invalid int value: 'abc'"},
      // The whole line is read before --version acts.
      {{"-v", "--port", "abc"}, "argument -p/--port: invalid int value: 'abc'"},
      {{"-p", "8080x"}, "argument -p/--port: invalid int value: '8080x'"},
      {{"-p", "-"}, "argument -p/--port: invalid int value: '-'"},
      {{"-p", "+-5"}, "argument -p/--port: invalid int value: '+-5'"},  // one sign at most
      {{"-p", "-5"}, "argument -p/--port: port must be between 0 and 65535, not -5"},
      {{"-p", "65536"}, "argument -p/--port: port must be between 0 and 65535, not 65536"},
      {{"-p", "99999999999999999999"},
       "argument -p/--port: port must be between 0 and 65535, not 99999999999999999999"},
      {{"--port"}, "argument -p/--port: expected one argument"},
      {{"--port", "--version"}, "argument -p/--port: expected one argument"},
      {{"--host"}, "argument --host: expected one argument"},
      {{"--version=1"}, "argument -v/--version: ignored explicit argument '1'"},
      {{"--h"}, "ambiguous option: --h could match --help, --host"},
      {{"--verbose"}, "unrecognized arguments: --verbose"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"serve", "now"}, "unrecognized arguments: serve now"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    CommandLineResult result = parse_command_line(c.args, out, err);
    EXPECT_FALSE(result.options) << testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(err.str(), "usage: moorlet [-h] [-v] [-p PORT] [--host HOST]\nmoorlet: error: " +
                             c.reason + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

TEST(CommandLine, HelpPrintsUsageDescriptionAndOptionsThenEnds) {
  std::ostringstream out, err;
  // Help ends parsing where it stands, before the bad port is seen.
  CommandLineResult result = parse_command_line({"-h", "--port", "abc"}, out, err);
  EXPECT_FALSE(result.options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(out.str(),
            "usage: moorlet [-h] [-v] [-p PORT] [--host HOST]\n"
            "\n"
            "Personal decentralized search engine\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  -v, --version         Show version\n"
            "  -p PORT, --port PORT  HTTP gateway port (default: 8080)\n"
            "  --host HOST           HTTP listen address (default: 127.0.0.1)\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace moorlet
