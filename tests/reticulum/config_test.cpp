// The configuration reader: the file Moorlet writes, the variations people
// type by hand, and the lines it must refuse with a useful message.
#include "reticulum/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace reticulum {
namespace {

// The 17 lines Moorlet writes, byte for byte.
constexpr const char* MOORLET_CONFIG =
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
    "    target_host = relay.example.org\n"
    "    target_port = 4242\n";

// Config doubles as the root section, so subsections() on it counts only the three top-level
// headings; the two [[...]] entries are counted under [interfaces].
TEST(ConfigTest, ReadsTheFileMoorletWrites) {
  Config config = Config::parse(MOORLET_CONFIG);
  ASSERT_EQ(config.subsections().size(), 3u);

  const ConfigSection* reticulum = config.section("reticulum");
  ASSERT_NE(reticulum, nullptr);
  // The default passed in is the opposite of what the file says. If the key were lost and the
  // getter fell back, it would return true and the check would fail.
  EXPECT_FALSE(reticulum->get_bool("enable_transport", true));
  EXPECT_FALSE(reticulum->get_bool("share_instance", true));
  // The arguments after the key are the default, the minimum and the maximum. The file's 4 differs
  // from the default 0, so a fallback can't pass for a successful read.
  EXPECT_EQ(config.section("logging")->get_int("loglevel", 0, 0, 7), 4);

  const ConfigSection* interfaces = config.section("interfaces");
  ASSERT_NE(interfaces, nullptr);
  // Keys after a [[...]] heading belong to that subsection, so [interfaces] has no entries of its
  // own.
  EXPECT_TRUE(interfaces->entries().empty());
  ASSERT_EQ(interfaces->subsections().size(), 2u);
  // Subsections keep the order of the file, which is what makes access by index meaningful here.
  EXPECT_EQ(interfaces->subsections()[0].name(), "Default Interface");
  EXPECT_EQ(interfaces->subsections()[1].name(), "TCP Transport");

  const ConfigSection* automatic = interfaces->subsection("Default Interface");
  EXPECT_EQ(automatic->get_string("type"), "AutoInterface");
  EXPECT_TRUE(automatic->get_bool("enabled", false));

  const ConfigSection* tcp = interfaces->subsection("TCP Transport");
  // The path lists the headings from the top level down, each with its own number of brackets.
  EXPECT_EQ(tcp->path(), "[interfaces] [[TCP Transport]]");
  EXPECT_TRUE(tcp->get_bool("enabled", false));
  EXPECT_EQ(tcp->get("target_host"), "relay.example.org");
  EXPECT_EQ(tcp->get_int("target_port", 0, 1, 65535), 4242);
  // get() returns the text without conversion, wrapped in an optional: the same entry is 4242
  // through get_int and "4242" here. A missing key gives nullopt, which stays distinct from a key
  // with an empty value.
  EXPECT_EQ(tcp->get("target_port"), "4242");
  EXPECT_EQ(tcp->get("missing"), std::nullopt);
}

// One input text and the single lookup to make in it. The subsection is nullptr when the key sits
// directly in the section, and the value is what should remain once whitespace, comments and
// quotes are stripped.
struct ValueCase {
  const char* text;
  const char* section;  // top-level section, then optional subsection
  const char* subsection;
  const char* key;
  const char* value;
};

TEST(ConfigTest, ReadsHandWrittenVariations) {
  // A # starts a comment at the beginning of a line or after whitespace, so "v # trailing comment"
  // gives "v" while "pass#word" stays whole. Quotes protect both # and outer spaces. Only the
  // first = splits the line, so "key = a = b" gives "a = b", and "key =" is a present key with an
  // empty value.
  const ValueCase cases[] = {
      {"[a]\nkey=value\n", "a", nullptr, "key", "value"},
      {"[a]\n\t key \t=\t value with spaces \t\n", "a", nullptr, "key", "value with spaces"},
      {"# heading comment\n[a]\n  # indented comment\nkey = v # trailing comment\n", "a", nullptr, "key", "v"},
      {"[a]\nkey = pass#word\n", "a", nullptr, "key", "pass#word"},
      {"[a]\nkey = \"quoted # not a comment\"  # a comment\n", "a", nullptr, "key", "quoted # not a comment"},
      {"[a]\nkey = ' padded '\n", "a", nullptr, "key", " padded "},
      {"[a]\nkey =\n", "a", nullptr, "key", ""},
      {"[a]\nkey = a = b\n", "a", nullptr, "key", "a = b"},
      {"[a]\r\nkey = crlf\r\n", "a", nullptr, "key", "crlf"},
      {"\xEF\xBB\xBF[a]\nkey = bom\n", "a", nullptr, "key", "bom"},
      {"[a]\nkey = no final newline", "a", nullptr, "key", "no final newline"},
      {"[ a ]  # comment\nkey = 1\n", "a", nullptr, "key", "1"},
      {"[a]\n[[ Sub Name ]]\nkey = 2\n", "a", "Sub Name", "key", "2"},
      // A heading with fewer brackets closes the subsection.
      {"[a]\n[[s]]\nx = 1\n[b]\nkey = 3\n", "b", nullptr, "key", "3"},
      {"[a]\n[[s]]\n[[[deep]]]\nx = 1\n[[t]]\nkey = 4\n", "a", "t", "key", "4"},
  };
  for (const auto& c : cases) {
    // All rows share the same assertions, so the trace is what tells which input failed.
    SCOPED_TRACE(c.text);
    Config config = Config::parse(c.text);
    const ConfigSection* section = config.section(c.section);
    ASSERT_NE(section, nullptr);
    // The section has to be checked before this call goes through it, and the result is checked
    // again below because the subsection lookup can also return null.
    if (c.subsection) section = section->subsection(c.subsection);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->get(c.key), c.value);
  }
}

// Each heading closes every open section at its own depth or deeper. [[t]] closes both [[[deep]]]
// and [[s]] and attaches to [a]; [b] then closes everything, so the second [[s]] lands under [b].
TEST(ConfigTest, NestsSubsectionsUnderTheRightParent) {
  Config config = Config::parse(
      "top = 0\n"
      "[a]\n[[s]]\n[[[deep]]]\nx = 1\n[[t]]\ny = 2\n[b]\n[[s]]\nz = 3\n");
  // A key written before any heading belongs to the Config object itself.
  EXPECT_EQ(config.get("top"), "0");
  EXPECT_EQ(config.section("a")->subsection("s")->subsection("deep")->get("x"), "1");
  EXPECT_EQ(config.section("a")->subsection("t")->get("y"), "2");
  // The same subsection name under another parent is a different section.
  EXPECT_EQ(config.section("b")->subsection("s")->get("z"), "3");
  // If equal names were merged, z = 3 would show up here too; the [[s]] under [a] holds only
  // [[[deep]]].
  EXPECT_EQ(config.section("a")->subsection("s")->get("z"), std::nullopt);
}

TEST(ConfigTest, TypedGetters) {
  Config config = Config::parse(
      "[s]\n"
      "b1 = Yes\nb2 = no\nb3 = TRUE\nb4 = False\nb5 = on\nb6 = Off\nb7 = 1\nb8 = 0\nbad_bool = maybe\n"
      "n = 42\nneg = -3\nbig = 70000\nword = 12ab\n"
      "list = eth0, wlan0 ,, veth1 \n");
  const ConfigSection& s = *config.section("s");
  const std::pair<const char*, bool> booleans[] = {{"b1", true},  {"b2", false}, {"b3", true}, {"b4", false},
                                                   {"b5", true},  {"b6", false}, {"b7", true}, {"b8", false}};
  // Passing !expected as the default means a getter that ignored the text and fell back would fail
  // on every row.
  for (const auto& [key, expected] : booleans) EXPECT_EQ(s.get_bool(key, !expected), expected) << key;
  EXPECT_TRUE(s.get_bool("absent", true));

  EXPECT_EQ(s.get_int("n", 0, 0, 100), 42);
  EXPECT_EQ(s.get_int("neg", 0, -10, 10), -3);
  EXPECT_EQ(s.get_int("absent", 7, 0, 10), 7);
  // The text splits into four pieces at the commas; each is trimmed and the empty one between ",,"
  // is dropped, leaving three names.
  EXPECT_EQ(s.get_list("list"), (std::vector<std::string>{"eth0", "wlan0", "veth1"}));
  EXPECT_TRUE(s.get_list("absent").empty());

  // Errors name the section, the key and the offending value.
  const std::pair<std::function<void()>, const char*> errors[] = {
      {[&] { s.get_bool("bad_bool", false); }, "[s]: bad_bool = \"maybe\""},
      {[&] { s.get_int("big", 0, 1, 65535); }, "[s]: big = \"70000\""},
      {[&] { s.get_int("word", 0, 0, 1000); }, "[s]: word = \"12ab\""},
      {[&] { s.get_int("b1", 0, 0, 1); }, "[s]: b1 = \"Yes\""},
  };
  // The calls are wrapped in lambdas so that they run inside the try block. 70000 is above the
  // maximum of 65535, "12ab" must not be read as 12, and "Yes" is no number even though get_bool
  // accepts it.
  for (const auto& [call, message] : errors) {
    try {
      call();
      ADD_FAILURE() << "no error for " << message;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(ConfigTest, RejectsBadLinesNamingThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"[a]\n[b\n", "line 2: heading \"[b\" has no closing ]"},
      {"[[orphan]]\nkey = 1\n", "line 1: \"[[orphan]]\" is not inside a section"},
      {"[a]\n[[[too deep]]]\n", "line 2: \"[[[too deep]]]\" is not inside a section"},
      {"[a]]\n", "line 1: heading \"[a]]\" has unbalanced brackets"},
      {"[[a]\n", "line 1: heading \"[[a]\" has unbalanced brackets"},
      {"[a] junk\n", "line 1: unexpected text after heading \"[a]\""},
      {"[  ]\n", "line 1: heading with an empty name"},
      {"[a]\n\njust some words\n", "line 3: expected \"key = value\" or a [section] heading"},
      {"[a]\n = value\n", "line 2: a value without a key"},
      {"[a]\nk = 1\nk = 2\n", "line 3: key \"k\" appears twice"},
      {"[a]\n[a]\n", "line 2: section \"a\" appears twice"},
      {"[a]\nk = \"open\n", "line 2: unterminated quote"},
      {"[a]\nk = \"v\" tail\n", "line 2: unexpected text after the quoted value"},
  };
  for (const auto& [text, message] : cases) {
    try {
      Config::parse(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ConfigError& e) {
      // A substring search leaves room for text around the message, such as the path that load()
      // puts in front.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << "got: " << e.what();
    }
  }
}

TEST(ConfigTest, LoadReadsAFileAndNamesItInErrors) {
  moorlet::testing::TempDir dir;
  const std::string path = dir.file("config");
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before load() opens it.
  std::ofstream(path) << MOORLET_CONFIG;
  EXPECT_EQ(Config::load(path).section("interfaces")->subsection("TCP Transport")->get("target_port"), "4242");

  std::ofstream(path) << "[a]\nbroken\n";
  try {
    Config::load(path);
    ADD_FAILURE() << "accepted a broken file";
  } catch (const ConfigError& e) {
    // rfind with position 0 can match only at the start, so this is a prefix check: the message
    // must begin with the path, then the line number.
    EXPECT_EQ(std::string(e.what()).rfind(path + ": line 2:", 0), 0u) << e.what();
  }
  // A missing file is an error of the same type as a bad line, not an empty configuration.
  EXPECT_THROW(Config::load(dir.file("missing")), ConfigError);
}

}  // namespace
}  // namespace reticulum
