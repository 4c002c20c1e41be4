// The mesh configuration file: the exact text written, when a file is left
// alone (byte for byte) and when it is replaced, where it goes, and the
// transport settings it is written from.
#include "mesh/rns_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "mesh/mesh_constants.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const std::string EXPECTED_TEXT =
    "[reticulum]\n"
    "  enable_transport = False\n"
    "  share_instance = No\n"
    "\n"
    "[logging]\n"
    "  loglevel = 4\n"
    "\n"
    "[interfaces]\n"
    "  [[Default Interface]]\n"
    "    type = AutoInterface\n"
    "    enabled = Yes\n"
    "\n"
    "  [[TCP Transport]]\n"
    "    type = TCPClientInterface\n"
    "    enabled = yes\n"
    "    target_host = node.example.org\n"
    "    target_port = 4242\n";

TEST(RnsConfigTest, WritesTheFileIntoANewDirectoryAndSaysSo) {
  testing::TempDir dir;
  const std::string config_dir = dir.file("a/b/rns");
  std::ostringstream console;
  ensure_rns_config(config_dir, "node.example.org", 4242, console);
  EXPECT_EQ(read_file(config_dir + "/config"), EXPECTED_TEXT);
  EXPECT_EQ(console.str(), "Created Reticulum config at " + config_dir + "/config\n");
  EXPECT_TRUE(transport_settings_match(config_dir + "/config", "node.example.org", 4242));
}

TEST(RnsConfigTest, AFileNamingTheTransportNodeIsLeftAsItIs) {
  testing::TempDir dir;
  // The user's own file: other interfaces, comments, quoting, spacing.
  const std::string mine =
      "# my mesh\n[reticulum]\nenable_transport = Yes\n[interfaces]\n"
      "  [[Radio]]\n    type = RNodeInterface\n"
      "  [[TCP Transport]]\n    type = TCPClientInterface\n"
      "    target_host =   node.example.org   \n    target_port = 4242  # the usual\n"
      "  [[Another]]\n    type = TCPServerInterface\n";
  write_file(dir.file("config"), mine);
  std::ostringstream console;
  ensure_rns_config(dir.path(), "node.example.org", 4242, console);
  EXPECT_EQ(read_file(dir.file("config")), mine);
  EXPECT_EQ(console.str(), "");
}

TEST(RnsConfigTest, AFileNamingAnythingElseIsReplaced) {
  const std::string tcp = "[interfaces]\n  [[TCP Transport]]\n    type = TCPClientInterface\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"other host", tcp + "    target_host = other.example.org\n    target_port = 4242\n"},
      {"host in other case", tcp + "    target_host = Node.example.org\n    target_port = 4242\n"},
      {"other port", tcp + "    target_host = node.example.org\n    target_port = 4243\n"},
      {"leading zero", tcp + "    target_host = node.example.org\n    target_port = 04242\n"},
      {"no port", tcp + "    target_host = node.example.org\n"},
      {"renamed subsection", "[interfaces]\n  [[TCP]]\n    target_host = node.example.org\n    target_port = 4242\n"},
      {"top-level section", "[TCP Transport]\n  target_host = node.example.org\n  target_port = 4242\n"},
      {"not parseable", "[interfaces\n  target_host = node.example.org\n"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    write_file(dir.file("config"), text);
    EXPECT_FALSE(transport_settings_match(dir.file("config"), "node.example.org", 4242));
    std::ostringstream console;
    ensure_rns_config(dir.path(), "node.example.org", 4242, console);
    EXPECT_EQ(read_file(dir.file("config")), EXPECTED_TEXT);
    EXPECT_EQ(console.str(), "Created Reticulum config at " + dir.file("config") + "\n");
  }
}

TEST(RnsConfigTest, MatchNeverThrows) {
  testing::TempDir dir;
  EXPECT_FALSE(transport_settings_match(dir.file("missing"), "node.example.org", 4242));
  EXPECT_FALSE(transport_settings_match(dir.path(), "node.example.org", 4242));  // a directory
  write_file(dir.file("binary"), std::string("\0\xff[[\n=\"", 7));
  EXPECT_FALSE(transport_settings_match(dir.file("binary"), "node.example.org", 4242));
}

TEST(RnsConfigTest, TransportSettingsComeFromTheSettingsWithDefaults) {
  testing::TempDatabase database;
  TransportSettings defaults = read_transport_settings();
  EXPECT_EQ(defaults.host, DEFAULT_TRANSPORT_HOST);
  EXPECT_EQ(defaults.port, 4242);

  set_setting("transport_host", "127.0.0.1");
  for (const auto& [text, port] : std::vector<std::pair<std::string, int>>{{"4965", 4965}, {" 80 ", 80}, {"+81", 81}}) {
    set_setting("transport_port", text);
    EXPECT_EQ(read_transport_settings().port, port) << text;
  }
  for (const std::string text : {"abc", "42.0", "4 2", "", "0x50", "99999999999"}) {
    set_setting("transport_port", text);
    EXPECT_THROW(read_transport_settings(), InvalidValue) << text;
  }

  // Absent arguments are read from the settings.
  set_setting("transport_port", "4965");
  testing::TempDir dir;
  std::ostringstream console;
  ensure_rns_config(dir.path(), std::nullopt, std::nullopt, console);
  EXPECT_TRUE(transport_settings_match(dir.file("config"), "127.0.0.1", 4965));
}

// Start-up stops on such a port before the web pages exist, so its message is
// all the person has: it names the setting and the file, and the command it
// gives really mends the setting.
TEST(RnsConfigTest, UnreadablePortNamesTheSettingAndAWorkingFix) {
  testing::TempDatabase database;
  set_setting("transport_port", "42x");
  std::string message;
  try {
    read_transport_settings();
  } catch (const InvalidValue& error) {
    message = error.what();
  }
  EXPECT_NE(message.find("transport_port"), std::string::npos) << message;
  EXPECT_NE(message.find("'42x'"), std::string::npos) << message;
  EXPECT_NE(message.find("settings table of " + database.path()), std::string::npos) << message;
  const size_t command = message.find("sqlite3 ");
  ASSERT_NE(command, std::string::npos) << message;

  clear_pool();
  EXPECT_EQ(std::system(message.substr(command).c_str()), 0) << message.substr(command);
  EXPECT_EQ(read_transport_settings().port, DEFAULT_TRANSPORT_PORT);
}

// The host stands in the file unquoted: a value that would need escaping
// there (a line break, a heading, a comment, a second key) could make the
// stack listen where nobody asked it to, so the writer refuses it whatever
// stored it, and start-up names the setting before it writes anything.
TEST(RnsConfigTest, AHostThatIsNoHostIsNeverWritten) {
  const std::string injected =
      "node.example.org\n  [[Injected Server]]\n    type = TCPServerInterface\n"
      "    listen_ip = 0.0.0.0\n    listen_port = 4343";
  const std::vector<std::string> refused = {
      injected, "node.example.org\r", "node.example.org # comment", "a = b", "[[TCP Transport]]",
      "[node.example.org]", "[::1", "::1]", "[]", "\"node.example.org\"", "a,b", "node example", "",
      "n\u00f6de.example", std::string("a\0b", 3), std::string(256, 'a')};
  const std::vector<std::string> accepted = {"node.example.org", "Node-1.Example.ORG", "203.0.113.7", "::1",
                                             "fe80::1:2", "[2001:db8::1]", "[::ffff:203.0.113.7]",
                                             std::string(255, 'a')};
  for (const std::string& host : accepted) {
    EXPECT_TRUE(is_transport_host(host)) << host;
    EXPECT_NO_THROW(rns_config_text(host, 4242)) << host;
  }

  testing::TempDatabase database;
  testing::TempDir dir;
  for (const std::string& host : refused) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(is_transport_host(host));
    EXPECT_THROW(rns_config_text(host, 4242), InvalidValue);
    std::ostringstream console;
    EXPECT_THROW(ensure_rns_config(dir.path(), host, 4242, console), InvalidValue);
    EXPECT_FALSE(fs::exists(dir.file("config")));
    EXPECT_EQ(console.str(), "");
  }

  // Stored by anything else, it stops start-up with the setting named, the
  // value shown on one line, and a command that mends it.
  set_setting("transport_host", injected);
  std::string message;
  try {
    ensure_rns_config(dir.path(), std::nullopt, std::nullopt);
  } catch (const InvalidValue& error) {
    message = error.what();
  }
  EXPECT_FALSE(fs::exists(dir.file("config")));
  EXPECT_NE(message.find("The setting transport_host is not a host name or an IP address: "
                         "'node.example.org\\x0a  [[Injected Server]]\\x0a"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_NE(message.find("settings table of " + database.path()), std::string::npos) << message;
  const size_t command = message.find("sqlite3 ");
  ASSERT_NE(command, std::string::npos) << message;
  clear_pool();
  EXPECT_EQ(std::system(message.substr(command).c_str()), 0) << message.substr(command);
  EXPECT_EQ(read_transport_settings().host, DEFAULT_TRANSPORT_HOST);
}

TEST(RnsConfigTest, DirectoryComesFromTheEnvironmentLiterally) {
  const char* saved = std::getenv("RNS_CONFIG_DIR");
  const std::string previous = saved ? saved : "";
  setenv("RNS_CONFIG_DIR", "~/mesh", 1);
  EXPECT_EQ(rns_config_dir_from_env(), std::optional<std::string>("~/mesh"));
  unsetenv("RNS_CONFIG_DIR");
  EXPECT_EQ(rns_config_dir_from_env(), std::nullopt);
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(resolve_rns_config_dir(std::nullopt), std::string(home) + "/.reticulum");
  }
  EXPECT_EQ(resolve_rns_config_dir("rel/dir"), "rel/dir");
  if (saved) setenv("RNS_CONFIG_DIR", previous.c_str(), 1);
}

}  // namespace
}  // namespace moorlet
