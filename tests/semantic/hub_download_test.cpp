// Fetching the model from the Hub, against a small HTTP server on 127.0.0.1
// that stands in for it (HF_ENDPOINT points there): redirects, missing
// files, a connection dropped mid-file, and which files get fetched when.
#include "semantic/hub_download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "semantic/embedding_model.h"
#include "semantic/model_files.h"
#include "semantic/semantic_fixture.h"

namespace moorlet {
namespace {

// Reads in binary so that files can be compared byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A canned answer: the full response bytes, or a head that promises more
// body than is sent before the connection is closed.
struct Reply {
  std::string bytes;
};

Reply ok(const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body};
}
Reply redirect(int status, const std::string& location) {
  return {"HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}
// Announces ten times the bytes it sends, so the client sees the connection close after a tenth of
// the body. The body must not be empty: ten times zero would make a complete reply.
Reply dropped(const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() * 10) +
          "\r\nConnection: close\r\n\r\n" + body};
}

// Serves one request per connection from a table of paths; anything else
// is a 404. Records every path asked for.
class FakeHub {
 public:
  FakeHub() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below, so test runs
    // side by side do not collide.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once the socket listens and the port is known. All members are constructed
    // before the constructor body runs, so the thread may use lock_ and routes_ although they are
    // declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread polls and accepts on listener_ until it is joined, so the socket may only be closed
  // after the join. The wait for an idle server is at most about one poll timeout, 50 ms.
  ~FakeHub() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces an earlier reply for the same path, which lets a test break a file and repair it
  // while the server runs.
  void route(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> guard(lock_);
    routes_[path] = std::move(reply);
  }

  // Returns a copy, so two calls give unrelated vectors: take both iterators of a range from one
  // result.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The timeout brings the loop back to check stop_; a bare accept would block until somebody
      // connected and hang the destructor.
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      // Connections are answered one after another on this thread, so requests_ holds the paths in
      // the order they were served.
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string head;
    char buffer[4096];
    // A request head may arrive in several pieces; it is complete at the blank line. A client that
    // closes earlier gets no answer and is not recorded.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // The path lies between the first two spaces. In "GET /store/model HTTP/1.1" start is 4 and
    // the next space is at 16, which gives the 12 characters "/store/model".
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    Reply reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found"};
    {
      // Held only to record the path and copy the reply, so that a slow send does not block
      // route() or requests().
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(path);
      auto it = routes_.find(path);
      if (it != routes_.end()) reply = it->second;
    }
    for (std::size_t sent = 0; sent < reply.bytes.size();) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
      // hung up into an error return; without it SIGPIPE could end the whole test process.
      ssize_t n = ::send(client, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
};

const std::string REPO_PATH = "/Snowflake/snowflake-arctic-embed-s/resolve/main/";

class HubTest : public testing::SemanticTest {
 protected:
  HubTest() {
    // hub_ is a member, so it is already listening here and its port is known. Each test gets its
    // own server, and the variable has to be set before anything is fetched.
    setenv("HF_ENDPOINT", hub_.endpoint().c_str(), 1);
    // With the folder gone, the first use has to download; files already in place would not be
    // fetched.
    std::filesystem::remove_all(model_dir());
    // Kept in memory both to serve and to compare with what lands on disk; the failure tests cut
    // their partial replies from it.
    model_ = read_file(testing::ONNX_FIXTURES / "embedder" / "model.onnx");
    tokenizer_ = read_file(testing::ONNX_FIXTURES / "embedder" / "tokenizer.json");
    // The Hub answers a file of a repository with a redirect to its store;
    // one relative, one absolute, as servers send both.
    hub_.route(REPO_PATH + "onnx/model_quantized.onnx", redirect(302, "/store/model"));
    hub_.route("/store/model", ok(model_));
    hub_.route(REPO_PATH + "tokenizer.json", redirect(307, hub_.endpoint() + "/store/tokenizer"));
    hub_.route("/store/tokenizer", ok(tokenizer_));
    hub_.route(REPO_PATH + "tokenizer_config.json", ok("{}"));
  }

  // Names in the model folder that are not one of the three model files.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    // Catches partial downloads left under another name. The iterator throws if the folder does
    // not exist, so callers need it to be there.
    for (const auto& entry : std::filesystem::directory_iterator(model_dir())) {
      const std::string name = entry.path().filename().string();
      if (name != "model.onnx" && name != "tokenizer.json" && name != "tokenizer_config.json") {
        names.push_back(name);
      }
    }
    return names;
  }

  FakeHub hub_;
  std::string model_, tokenizer_;
};

TEST(HubEndpoint, ComesFromTheEnvironmentWhenSet) {
  struct Case {
    const char* env;  // null: unset
    std::string url;
  };
  // An empty variable counts as unset, and all trailing slashes are dropped so that the joined URL
  // has just one.
  const Case cases[] = {
      {nullptr, "https://huggingface.co/org/repo/resolve/main/onnx/m.onnx"},
      {"", "https://huggingface.co/org/repo/resolve/main/onnx/m.onnx"},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000/org/repo/resolve/main/onnx/m.onnx"},
      {"http://mirror.test/hub//", "http://mirror.test/hub/org/repo/resolve/main/onnx/m.onnx"},
  };
  for (const Case& c : cases) {
    if (c.env) {
      setenv("HF_ENDPOINT", c.env, 1);
    } else {
      unsetenv("HF_ENDPOINT");
    }
    EXPECT_EQ(hub_file_url("org/repo", "onnx/m.onnx"), c.url);
  }
  // The loop changed the environment of the whole process; this keeps later tests from reaching
  // the real Hub.
  setenv("HF_ENDPOINT", testing::NO_HUB, 1);
}

TEST_F(HubTest, FirstUseFetchesTheModelThroughRedirectsAndLoadsIt) {
  const std::vector<std::string> texts = {"guitar song"};
  const EmbeddingMatrix m = embed(texts);
  ASSERT_EQ(m.rows, 1u);
  // The row has length 1, so a value near 1 here means that hardly anything is left for the other
  // dimensions.
  EXPECT_NEAR(m.row(0)[360], 1.0f, 0.01f);  // the music concept

  EXPECT_EQ(read_file(model_dir() / "model.onnx"), model_);
  EXPECT_EQ(read_file(model_dir() / "tokenizer.json"), tokenizer_);
  EXPECT_EQ(read_file(model_dir() / "tokenizer_config.json"), "{}");
  // Comparing the whole list pins the order, model first, and shows that nothing was asked for
  // twice. The two redirected files cost two requests each and the config one, five in all.
  EXPECT_EQ(hub_.requests(),
            (std::vector<std::string>{REPO_PATH + "onnx/model_quantized.onnx", "/store/model",
                                      REPO_PATH + "tokenizer.json", "/store/tokenizer",
                                      REPO_PATH + "tokenizer_config.json"}));
  EXPECT_TRUE(leftovers().empty());
  // A file left with owner-only permissions, as mkstemp creates them, would fail here.
  const auto perms = std::filesystem::status(model_dir() / "model.onnx").permissions();
  EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST_F(HubTest, OnlyMissingFilesAreFetched) {
  ensure_model(model_dir());
  const std::size_t first_run = hub_.requests().size();

  ensure_model(model_dir());  // complete: nothing to do
  EXPECT_EQ(hub_.requests().size(), first_run);

  std::filesystem::remove(model_dir() / "model.onnx");
  ensure_model(model_dir());
  const auto requests = hub_.requests();
  // Skips the requests of the first run, so only those caused by the removed model remain: the
  // redirect and its target.
  EXPECT_EQ(std::vector<std::string>(requests.begin() + first_run, requests.end()),
            (std::vector<std::string>{REPO_PATH + "onnx/model_quantized.onnx", "/store/model"}));

  // tokenizer_config.json alone missing is no reason to fetch.
  std::filesystem::remove(model_dir() / "tokenizer_config.json");
  ensure_model(model_dir());
  EXPECT_EQ(hub_.requests().size(), requests.size());
}

TEST_F(HubTest, FailedFetchesLeaveNoFileAndTheNextUseTriesAgain) {
  struct Case {
    const char* what;
    Reply store_reply;
  };
  const Case cases[] = {
      {"missing file", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
      {"dropped connection", dropped(model_.substr(0, 1000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the redirect's target is broken; the redirect itself still works, so the failure comes
    // on the second request.
    hub_.route("/store/model", c.store_reply);
    // The failure must not be remembered: the second case and the final successful load rely on a
    // fresh attempt in the same process.
    EXPECT_ANY_THROW(get_session());
    EXPECT_FALSE(std::filesystem::exists(model_dir() / "model.onnx"));
    EXPECT_TRUE(leftovers().empty());
  }
  hub_.route("/store/model", ok(model_));
  EXPECT_EQ(get_session().embed(std::vector<std::string>{"cat"}).rows, 1u);
}

TEST_F(HubTest, ErrorsSayWhatWentWrong) {
  std::filesystem::create_directories(model_dir());
  const std::filesystem::path target = model_dir() / "model.onnx";
  // Existing content at the target shows whether a failed download touches the file; all three
  // failures below aim at it.
  std::ofstream(target) << "previous";

  try {
    // The fake Hub has no route for this path and answers 404. A complete answer with an error
    // status gives HttpError, while a broken or refused connection gives ConnectionFailure.
    hub_download("Snowflake/snowflake-arctic-embed-s", "no/such/file", target);
    FAIL() << "expected HttpError";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.status(), 404);
    EXPECT_NE(std::string(error.what()).find(REPO_PATH + "no/such/file"), std::string::npos);
  }

  // The status is 200 here and only the body is short: 1000 of 10000 announced bytes. The download
  // must notice the missing rest instead of accepting the file.
  hub_.route("/store/model", dropped(model_.substr(0, 1000)));
  EXPECT_THROW(hub_download("Snowflake/snowflake-arctic-embed-s", "onnx/model_quantized.onnx",
                            target),
               ConnectionFailure);

  setenv("HF_ENDPOINT", testing::NO_HUB, 1);  // nothing listens there
  EXPECT_THROW(hub_download("Snowflake/snowflake-arctic-embed-s", "tokenizer.json", target),
               ConnectionFailure);

  EXPECT_EQ(read_file(target), "previous");  // never replaced by a failed download
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace moorlet
