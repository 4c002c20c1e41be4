// The built moorlet program, run as a child process with HOME pointed at a
// temporary folder: version lookup, usage errors, and a real start-up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/process.h"
#include "http/socket.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace moorlet {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::run_to_end;

const std::string MOORLET = std::string(MOORLET_BINARY_DIR) + "/src/app/moorlet";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"home", "scratch", "plain", "repo", "bin"}) fs::create_directory(dir_.file(sub));
  }

  // A minimal environment: the child sees only its temporary HOME, and git
  // never looks for a repository above the temporary folder.
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"HOME=" + dir_.file("home"), std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
            "GIT_CEILING_DIRECTORIES=" + dir_.path(), "GIT_CONFIG_NOSYSTEM=1",
            "RNS_CONFIG_DIR=" + dir_.file("home/rns")};
  }

  testing::Finished run(const std::vector<std::string>& argv, const std::string& cwd) {
    return run_to_end(argv, cwd, env(), dir_.file("scratch"));
  }

  bool home_is_empty() const { return fs::is_empty(dir_.file("home")); }

  // Gives the child a database whose transport node is 127.0.0.1 on a port
  // nobody listens on, and a mesh configuration that already names it and
  // has no other interface, so that the program keeps it and its mesh stack
  // stays on this machine. Returns the configuration text.
  std::string prepare_mesh(const std::string& port_setting = "", const std::string& host_setting = "127.0.0.1") {
    Socket probe = bind_tcp(resolve_listen_address("127.0.0.1", 0), false);
    const std::string closed_port = std::to_string(local_address(probe.fd()).port());
    probe = Socket();  // closed again: connections to it are refused
    set_data_dir(dir_.file("home/.moorlet"));
    clear_pool();
    init_db();
    set_setting("transport_host", host_setting);
    set_setting("transport_port", port_setting.empty() ? closed_port : port_setting);
    clear_pool();
    const std::string config =
        "[reticulum]\n  enable_transport = False\n  share_instance = No\n\n"
        "[interfaces]\n  [[TCP Transport]]\n    type = TCPClientInterface\n    enabled = yes\n"
        "    target_host = 127.0.0.1\n    target_port = " + closed_port + "\n";
    fs::create_directories(dir_.file("home/rns"));
    std::ofstream(dir_.file("home/rns/config")) << config;
    return config;
  }

  moorlet::testing::TempDir dir_;
};

TEST_F(ProgramTest, VersionComesFromGitTagElseVersionFileElseDefault) {
  // A copy of the program, so that the VERSION file beside it is ours.
  std::string program = dir_.file("bin/moorlet");
  fs::copy_file(MOORLET, program);
  fs::permissions(program, fs::perms::owner_all);
  std::string repo = dir_.file("repo");
  ASSERT_EQ(run({"git", "init", "-q"}, repo).status, 0);
  ASSERT_EQ(run({"git", "-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q",
                 "--allow-empty", "-m", "init"}, repo).status, 0);
  ASSERT_EQ(run({"git", "tag", "v1.2.3"}, repo).status, 0);

  struct Case {
    const char* cwd;
    const char* version_file;  // nullptr: none beside the program
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"repo", "9.9.9\n", "Moorlet 1.2.3\n"},
      {"plain", "  2.0.1\n", "Moorlet 2.0.1\n"},
      {"plain", nullptr, "Moorlet 0.0.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove(dir_.file("bin/VERSION"));
    if (c.version_file) std::ofstream(dir_.file("bin/VERSION")) << c.version_file;
    for (const char* flag : {"--version", "-v"}) {
      testing::Finished result = run({program, flag}, dir_.file(c.cwd));
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, c.expected);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(home_is_empty()) << "--version must not create the data directory";
    }
  }
}

TEST_F(ProgramTest, PortThatIsNoNumberEndsWithStatusTwo) {
  testing::Finished result = run({MOORLET, "--port", "abc"}, dir_.file("plain"));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "usage: moorlet [-h] [-v] [-p PORT] [--host HOST]\n"
            "moorlet: error: argument -p/--port: invalid int value: 'abc'\n");
  EXPECT_TRUE(home_is_empty());
}

std::string http_get(int port, const std::string& target) {
  return testing::loopback_http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 10);
}

TEST_F(ProgramTest, StartsOnTheNextFreePortAndServesTheWebApplication) {
  // Hold a port so that the search has to move past it.
  Socket busy = bind_tcp(resolve_listen_address("127.0.0.1", 0), false);
  ASSERT_EQ(::listen(busy.fd(), 1), 0);
  int taken = local_address(busy.fd()).port();

  const std::string config = prepare_mesh();
  Child program({MOORLET, "--port", std::to_string(taken)}, dir_.file("plain"), env(),
                dir_.file("scratch/out.txt"), dir_.file("scratch/err.txt"));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for_output(" (share this so friends can subscribe)\n", std::chrono::seconds(20)))
      << program.out() << program.err();
  std::smatch match;
  std::string out = program.out();
  // Other threads (the warm-up, the mesh stack) print lines of their own
  // around the banner.
  ASSERT_TRUE(std::regex_search(out, match, std::regex("(^|\n)Moorlet running!\nOpen http://localhost:(\\d+) in your browser\n")))
      << out;
  int port = std::stoi(match[2]);
  ASSERT_TRUE(std::regex_search(
      out, match, std::regex("\nDestination hash: <([0-9a-f]{32})> \\(share this so friends can subscribe\\)\n")))
      << out;
  EXPECT_GT(out.find("Destination hash: "), out.find("Moorlet running!"));
  EXPECT_EQ(get_setting("dest_hash"), match[1].str());
  clear_pool();
  // The configuration named the transport node already: kept as it was.
  EXPECT_EQ(testing::read_file(dir_.file("home/rns/config")), config);
  EXPECT_EQ(out.find("Created Reticulum config"), std::string::npos);
  for (const char* secret : {"home/.moorlet/moorlet_identity", "home/.moorlet/csrf_secret"}) {
    EXPECT_EQ(fs::status(dir_.file(secret)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << secret;
  }
  EXPECT_GT(port, taken);
  EXPECT_LE(port, taken + 19);

  std::string reply = http_get(port, "/no-such-page");
  EXPECT_TRUE(reply.starts_with("HTTP/1.0 404 Not Found\r\n")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("\r\nSet-Cookie: _csrf="), std::string::npos);
  EXPECT_TRUE(program.wait_for_output("[Gateway] GET /no-such-page HTTP/1.1\n", std::chrono::seconds(5)));
  EXPECT_TRUE(fs::exists(dir_.file("home/.moorlet/index.db")));
}

TEST_F(ProgramTest, TransportSettingThatCannotBeUsedStopsStartUpBeforeTheMesh) {
  struct Case {
    std::string port, host, setting, shown;
  };
  const Case cases[] = {
      {"42x", "127.0.0.1", "transport_port", "'42x'"},
      // A section smuggled in through the host would make the stack listen.
      {"", "127.0.0.1\n[[Injected Server]]\ntype = TCPServerInterface\nlisten_port = 4343", "transport_host",
       "'127.0.0.1\\x0a[[Injected Server]]\\x0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    prepare_mesh(c.port, c.host);
    fs::remove(dir_.file("home/rns/config"));
    testing::Finished result = run({MOORLET}, dir_.file("plain"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.setting), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir_.file("home/rns/config")));
    EXPECT_FALSE(fs::exists(dir_.file("home/.moorlet/moorlet_identity")));
  }
}

}  // namespace
}  // namespace moorlet
