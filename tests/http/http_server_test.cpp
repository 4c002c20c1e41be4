// The HTTP front end over real loopback sockets: the server runs in-process on
// an ephemeral port with a fake dispatcher, and a raw client checks the bytes.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "http/http_server.h"
#include "support/wait.h"

namespace moorlet {
namespace {

using testing::wait_until;

// A loopback client: sends `request` and reads until the server closes.
class Client {
 public:
  // `receive_buffer` (bytes), when given, keeps what the kernel takes in for
  // a client that does not read small.
  explicit Client(int port, int receive_buffer = 0) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{10, 0};  // a server that never answers fails the test, not the suite
    setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receive_buffer > 0) {
      setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void send(std::string_view bytes) {
    EXPECT_EQ(::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string read_all() {
    std::string received;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(socket_.fd(), chunk, sizeof chunk, 0)) > 0) received.append(chunk, n);
    EXPECT_EQ(n, 0) << "the server did not close the connection";
    return received;
  }
  // What arrives until the server closes or resets the connection; `reset`
  // tells which.
  std::string read_until_gone(bool* reset = nullptr) {
    std::string received;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(socket_.fd(), chunk, sizeof chunk, 0)) > 0) received.append(chunk, n);
    if (reset != nullptr) *reset = n < 0 && errno == ECONNRESET;
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "the server did not close the connection";
    return received;
  }
  // True while the server keeps the connection open without sending.
  bool still_open() {
    char byte;
    ssize_t n = ::recv(socket_.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  void close() { socket_.reset(); }

 private:
  Socket socket_;
};

bool can_connect(int port) {
  Socket probe(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

struct Reply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers) out.push_back(name);
    return out;
  }
  std::string value(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return "(absent)";
  }
};

Reply parse_reply(const std::string& raw) {
  Reply reply;
  size_t end = raw.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << raw;
  if (end == std::string::npos) return reply;
  reply.body = raw.substr(end + 4);
  size_t pos = raw.find("\r\n");
  reply.status_line = raw.substr(0, pos);
  while (pos < end) {
    size_t next = raw.find("\r\n", pos + 2);
    std::string line = raw.substr(pos + 2, next - pos - 2);
    size_t colon = line.find(": ");
    reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = next;
  }
  return reply;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    front_end_.dispatch = [this](const Request& request) {
      std::function<Response(const Request&)> answer;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        seen_.push_back(request);
        answer = answer_;
      }
      return answer(request);
    };
    front_end_.on_failure = [this] { failures_.fetch_add(1); };
  }
  // The server's workers write into the logs below, which go before server_
  // would: stop it first.
  void TearDown() override { server_.reset(); }

  void start(std::chrono::milliseconds receive_timeout = std::chrono::seconds(5)) {
    ServerOptions options = options_;
    options.receive_timeout = receive_timeout;
    options.console = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex_);
      console_.push_back(line);
    };
    options.errors = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex_);
      errors_.push_back(line);
    };
    server_ = std::make_unique<HttpServer>("127.0.0.1", 0, front_end_, options);
    server_->start();
  }

  Reply exchange(std::string_view request) {
    Client client(server_->port());
    client.send(request);
    return parse_reply(client.read_all());
  }

  std::vector<std::string> console() {
    std::lock_guard<std::mutex> hold(mutex_);
    return console_;
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
  }
  std::vector<Request> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  void clear_logs() {
    std::lock_guard<std::mutex> hold(mutex_);
    console_.clear();
    errors_.clear();
    seen_.clear();
  }

  ServerOptions options_;
  FrontEnd front_end_;
  std::atomic<int> failures_{0};
  std::function<Response(const Request&)> answer_ = [](const Request&) {
    Response response;
    response.body = "<h1>hello</h1>";
    return response;
  };
  std::unique_ptr<HttpServer> server_;

 private:
  std::mutex mutex_;
  std::vector<std::string> console_, errors_;
  std::vector<Request> seen_;
};

using Names = std::vector<std::string>;

TEST_F(HttpServerTest, WritesHeadersInTheirOrderAndClosesAfterTheBody) {
  start();
  // A redirect as the dispatcher makes it: the handler's header first, then
  // the dispatcher's own, one of which repeats a front-end header.
  answer_ = [](const Request&) {
    Response response;
    response.status = 302;
    response.content_type = "text/html; charset=utf-8";
    response.headers.set("Location", "/pages");
    response.headers.set("Set-Cookie", "_csrf=t; SameSite=Strict; HttpOnly; Path=/");
    response.headers.set("X-Frame-Options", "DENY");
    return response;
  };
  Reply reply = exchange("GET /x?y=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 302 Found");
  EXPECT_EQ(reply.names(), (Names{"Server", "Date", "Content-Type", "Referrer-Policy",
                                  "X-Content-Type-Options", "X-Frame-Options",
                                  "Content-Security-Policy", "Location", "Set-Cookie",
                                  "X-Frame-Options"}));
  EXPECT_EQ(reply.value("Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'unsafe-inline'; img-src 'self' data:");
  EXPECT_EQ(reply.value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(reply.value("Location"), "/pages");
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(console(), (Names{"[Gateway] GET /x?y=1 HTTP/1.1"}));

  // A record without a content type is sent as HTML; other types pass, and
  // the body ends where the connection does, with no Content-Length.
  answer_ = [](const Request&) {
    Response response;
    response.status = 404;
    response.body = "caf\xC3\xA9";
    return response;
  };
  reply = exchange("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(reply.value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.value("Content-Length"), "(absent)");
  EXPECT_EQ(reply.body, "caf\xC3\xA9");
  answer_ = [](const Request&) {
    Response response;
    response.content_type = "application/json";
    response.body = "{}";
    return response;
  };
  reply = exchange("GET /api/sites HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.value("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, "{}");

  // Header values go out as ISO-8859-1, one byte for each character, with
  // the ASCII around them unchanged.
  answer_ = [](const Request&) {
    Response response;
    response.headers.set("Content-Disposition", "attachment; filename=\"caf\xC3\xA9 \xC2\xBD.html\"");
    return response;
  };
  reply = exchange("GET /export HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.value("Content-Disposition"), "attachment; filename=\"caf\xE9 \xBD.html\"");
}

TEST_F(HttpServerTest, HandsTheDispatcherTheRecordOfTheRequest) {
  start();
  exchange("GET //pages HTTP/1.1\r\n\r\n");
  exchange(
      "POST /edit/5;x?a=&b=1&c&d=+ HTTP/1.1\r\nHost: localhost:1234\r\n"
      "Cookie: _csrf = abc ; theme=dark; junk\r\nContent-Length: 23\r\n\r\n"
      "_csrf=abc&tags=x%2Cy&tags=z");  // four bytes past the length stay unread
  std::vector<Request> records = seen();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, "");
  EXPECT_EQ(records[0].gateway_host, "localhost:" + std::to_string(server_->port()));
  const Request& post = records[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/edit/5");
  EXPECT_EQ(post.query.first_or("b"), "1");
  EXPECT_EQ(post.query.first_or("d"), " ");
  EXPECT_EQ(post.query.size(), 2u);
  EXPECT_EQ(post.body.first_or("_csrf"), "abc");
  EXPECT_EQ(post.body.all("tags"), (Names{"x,y"}));
  EXPECT_EQ(post.cookies, (std::map<std::string, std::string>{{"_csrf", "abc"}, {"theme", "dark"}}));
  EXPECT_EQ(post.gateway_host, "localhost:1234");
}

// A form with a file upload reaches the dispatcher as the same form values a
// urlencoded form gives; the file's bytes need not be UTF-8.
TEST_F(HttpServerTest, DecodesMultipartFormsWithFilesInAnyEncoding) {
  start();
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"_csrf\"\r\n\r\nabc\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"bookmarks_file\"; filename=\"b.html\"\r\n"
      "Content-Type: text/html\r\n\r\ncaf\xE9\r\n--XyZ--\r\n";
  auto post = [&](const std::string& type, const std::string& bytes) {
    return exchange("POST /import/bookmarks HTTP/1.1\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
  };
  EXPECT_EQ(post("multipart/form-data; boundary=XyZ", body).status_line, "HTTP/1.0 200 OK");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].body.first_or("_csrf"), "abc");
  EXPECT_EQ(seen()[0].body.first_or("bookmarks_file"), "caf\xE9");

  clear_logs();
  EXPECT_EQ(post("Multipart/Form-Data; boundary=other", body).status_line,
            "HTTP/1.0 400 Bad multipart/form-data body");
  EXPECT_TRUE(seen().empty());
}

TEST_F(HttpServerTest, ConsoleLineShowsControlCharactersEscaped) {
  start();
  exchange("GET /a\x1b[2Jb\x7f HTTP/1.1\r\n\r\n");
  EXPECT_EQ(console(), (Names{"[Gateway] GET /a\\x1b[2Jb\\x7f HTTP/1.1"}));
}

TEST_F(HttpServerTest, AnswersBadRequestsWithItsOwnErrorPage) {
  start();
  struct Case {
    std::string request;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"HEAD / HTTP/1.1\r\n\r\n", 501, "Unsupported method ('HEAD')"},
      {"DELETE /pages HTTP/1.1\r\n\r\n", 501, "Unsupported method ('DELETE')"},
      {"garbage\r\n\r\n", 400, "Bad request syntax"},
      {"GET /" + std::string(MAX_REQUEST_LINE, 'a') + " HTTP/1.1\r\n\r\n", 414, "Request line too long"},
      {"GET / HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", 400, "Host not allowed"},
      {"POST /add HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413, "Request body too large"},
      {"POST /add HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, "Bad Content-Length"},
      {"POST /add HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, "Bad Content-Length"},
      {"POST /add HTTP/1.1\r\nContent-Length: 4\r\n\r\nq=\xFF\xFE", 400,
       "Request body is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    clear_logs();
    Reply reply = exchange(c.request);
    EXPECT_EQ(reply.status_line, "HTTP/1.0 " + std::to_string(c.status) + " " + c.reason);
    EXPECT_EQ(reply.names(), (Names{"Server", "Date", "Connection", "Content-Type", "Content-Length"}));
    EXPECT_EQ(reply.value("Connection"), "close");
    EXPECT_EQ(reply.value("Content-Type"), "text/html; charset=utf-8");
    bool head = c.request.starts_with("HEAD");
    if (head) {
      EXPECT_TRUE(reply.body.empty());
    } else {
      EXPECT_EQ(reply.value("Content-Length"), std::to_string(reply.body.size()));
      EXPECT_NE(reply.body.find("Error code: " + std::to_string(c.status)), std::string::npos);
    }
    ASSERT_EQ(console().size(), 2u);
    EXPECT_EQ(console()[0], "[Gateway] " + std::to_string(c.status));
    EXPECT_TRUE(seen().empty()) << "the dispatcher must not see a refused request";
  }
  clear_logs();
  exchange("HEAD /x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(console(), (Names{"[Gateway] 501", "[Gateway] HEAD /x HTTP/1.1"}));
}

TEST_F(HttpServerTest, MapsDispatchFailuresToGatewayErrors) {
  start();
  struct Case {
    const char* name;
    std::function<Response(const Request&)> answer;
    std::string status_line;
    bool is_failure;
  };
  auto with_header = [](std::string name, std::string value) {
    return [=](const Request&) {
      Response response;
      response.body = "partial page";
      response.headers.set(name, value);
      return response;
    };
  };
  const std::vector<Case> cases = {
      {"error", [](const Request&) -> Response { throw std::runtime_error("boom <b>"); },
       "HTTP/1.0 502 Gateway error: boom <b>", true},
      {"failure kind", [](const Request&) -> Response { throw ConnectionFailure("Link establishment failed"); },
       "HTTP/1.0 502 Gateway error: Link establishment failed", true},
      {"line break in message", [](const Request&) -> Response { throw std::runtime_error("a\r\nX-Evil: 1"); },
       "HTTP/1.0 502 Gateway error: a  X-Evil: 1", true},
      // Nothing of a record that cannot be sent goes out before the error page.
      {"header outside Latin-1", with_header("X-Title", "\xE2\x98\x83"),
       "HTTP/1.0 502 Gateway error: header X-Title cannot be sent as ISO-8859-1", true},
      {"header splitting", with_header("Location", "/\r\nSet-Cookie: x=1"),
       "HTTP/1.0 502 Gateway error: header Location cannot be sent as ISO-8859-1", true},
      {"forwarder time-out", [](const Request&) -> Response { throw ErrorAnswer(504, "Request to Moorlet server timed out"); },
       "HTTP/1.0 504 Request to Moorlet server timed out", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_logs();
    failures_ = 0;
    answer_ = c.answer;
    Reply reply = exchange("GET /p?q=1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.status_line, c.status_line);
    EXPECT_EQ(reply.value("Connection"), "close");
    EXPECT_EQ(reply.value("X-Frame-Options"), "(absent)");
    EXPECT_EQ(reply.body.find("partial page"), std::string::npos);
    EXPECT_EQ(failures_.load(), c.is_failure ? 1 : 0);
    EXPECT_EQ(console(), (Names{"[Gateway] " + c.status_line.substr(9, 3), "[Gateway] GET /p?q=1 HTTP/1.1"}));
  }
  answer_ = [](const Request&) -> Response { throw std::runtime_error("<script>"); };
  Reply reply = exchange("GET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.body.find("Gateway error: &lt;script&gt;"), std::string::npos);
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
}

TEST_F(HttpServerTest, AnswersEveryRequestWithA502WithoutADispatcher) {
  front_end_.dispatch = nullptr;
  start();
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n").status_line, "HTTP/1.0 502 Gateway error: no dispatcher is set");
  EXPECT_EQ(failures_.load(), 1);
}

TEST_F(HttpServerTest, StalledAndBrokenClientsDoNotHoldUpTheNext) {
  start(std::chrono::milliseconds(300));
  Client stalled(server_->port());
  stalled.send("GET / HTTP/1.1\r\nHost: local");
  Client broken(server_->port());
  broken.send("POST /add HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  broken.close();
  Client left_without_asking(server_->port());
  left_without_asking.close();
  Reply reply = exchange("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(stalled.read_all(), "") << "a stalled client is cut off without an answer";
  std::vector<std::string> reports = errors();
  std::sort(reports.begin(), reports.end(), [](const std::string& a, const std::string& b) {
    return a.find("in time") != std::string::npos && b.find("in time") == std::string::npos;
  });
  ASSERT_EQ(reports.size(), 2u) << "a client that left without asking is not reported";
  EXPECT_NE(reports[0].find("request not received in time"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("closed before the request body was complete"), std::string::npos)
      << reports[1];
  EXPECT_EQ(seen().size(), 1u);
}

// More silent connections than there are workers, as browsers open
// speculatively, cost no worker: the next request is answered at once, long
// before any of them is cut off.
TEST_F(HttpServerTest, SilentConnectionsHoldNoWorker) {
  start(std::chrono::seconds(60));
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<Client>(server_->port()));
  silent.back()->send("GET / HTTP/1.1\r\n");  // a head that never ends
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n").status_line, "HTTP/1.0 200 OK");
  EXPECT_TRUE(errors().empty());
}

// A request that takes long (a page fetch, a mesh exchange) holds only its
// own worker: others are answered while it waits, by another worker that is
// started when none is left.
class HttpServerSlowAnswerTest : public HttpServerTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(HttpServerSlowAnswerTest, ASlowAnswerDoesNotHoldUpOthers) {
  options_.workers = GetParam();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  answer_ = [released](const Request& request) {
    if (request.path == "/slow") released.wait();
    Response response;
    response.body = request.path;
    return response;
  };
  start();
  std::thread slow([&] { EXPECT_EQ(exchange("GET /slow HTTP/1.1\r\n\r\n").body, "/slow"); });
  ASSERT_TRUE(wait_until([&] { return seen().size() == 1; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(exchange("GET /fast HTTP/1.1\r\n\r\n").body, "/fast");
  release.set_value();
  slow.join();
}

INSTANTIATE_TEST_SUITE_P(Workers, HttpServerSlowAnswerTest, ::testing::Values(16, 1));

// A client that stops reading its answer is given up on once a send has
// made no progress for send_timeout: its worker is freed and the failure
// reported.
TEST_F(HttpServerTest, AClientThatStopsReadingIsGivenUpOn) {
  options_.send_timeout = std::chrono::milliseconds(300);
  answer_ = [](const Request&) {
    Response response;
    response.body.assign(32 << 20, 'x');  // far beyond what the socket buffers hold
    return response;
  };
  start();
  Client stuck(server_->port());
  stuck.send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return !errors().empty(); })) << "the server is still sending";
  EXPECT_NE(errors()[0].find("cut short: client stopped reading the answer"), std::string::npos) << errors()[0];
}

// Past max_connections, clients wait in the listen backlog and are served
// once a place frees up.
TEST_F(HttpServerTest, ConnectionsBeyondTheCapWaitTheirTurn) {
  options_.max_connections = 2;
  start(std::chrono::milliseconds(500));
  // The backlog is first in, first out: these two take both places (each
  // sends the start of a head, since the kernel hands over a connection
  // only once something has arrived on it).
  Client first(server_->port()), second(server_->port());
  first.send("GET / HTTP/1.1\r\n");
  second.send("GET / HTTP/1.1\r\n");
  Reply reply = exchange("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  // It could only be served once a silent one was cut off (the second may
  // go a moment later: each has its own deadline).
  EXPECT_GE(errors().size(), 1u);
}

// A crowd of slow clients cannot keep a quick one out: at the cap, the head
// that has been arriving longest gives up its place at once, long before any
// deadline.
TEST_F(HttpServerTest, AtTheCapTheOldestSlowHeadMakesRoom) {
  options_.max_connections = 2;
  options_.head_grace = std::chrono::seconds(60);
  start(std::chrono::seconds(60));
  Client first(server_->port()), second(server_->port());
  first.send("GET / HTTP/1.1\r\n");
  second.send("GET / HTTP/1.1\r\n");
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n").status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(first.read_until_gone(), "");
  second.send("\r\n");
  EXPECT_EQ(parse_reply(second.read_all()).status_line, "HTTP/1.0 200 OK");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("request not received in time"), std::string::npos) << errors()[0];
}

// Connections waiting on one client address (heads still arriving) are
// limited; requests that arrive whole are not counted, however many.
TEST_F(HttpServerTest, LimitsSlowConnectionsPerClientAddress) {
  options_.max_waiting_per_address = 3;
  start(std::chrono::seconds(60));
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<Client>(server_->port()));
    slow.back()->send("GET / HTTP/1.1\r\n");
  }
  Client one_too_many(server_->port());
  one_too_many.send("GET / HTTP/1.1\r\n");
  bool reset = false;
  EXPECT_EQ(one_too_many.read_until_gone(&reset), "");
  EXPECT_TRUE(reset);
  for (auto& client : slow) EXPECT_TRUE(client->still_open());
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("too many connections waiting from this address"), std::string::npos)
      << errors()[0];

  // Quick requests from the same address go through, several at once.
  std::vector<std::unique_ptr<Client>> quick;
  for (int i = 0; i < 8; ++i) {
    quick.push_back(std::make_unique<Client>(server_->port()));
    quick.back()->send("GET / HTTP/1.1\r\n\r\n");
  }
  for (auto& client : quick) EXPECT_EQ(parse_reply(client->read_all()).status_line, "HTTP/1.0 200 OK");

  // A place freed is a place to take.
  slow[0]->send("\r\n");
  EXPECT_EQ(parse_reply(slow[0]->read_all()).status_line, "HTTP/1.0 200 OK");
  Client next(server_->port()), over_again(server_->port());
  next.send("GET / HTTP/1.1\r\n");
  over_again.send("GET / HTTP/1.1\r\n");
  EXPECT_EQ(over_again.read_until_gone(&reset), "");
  EXPECT_TRUE(reset);
  next.send("\r\n");
  EXPECT_EQ(parse_reply(next.read_all()).status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(errors().size(), 2u);
}

// A head that comes slower than the floor rate after the grace is dropped
// well before the request's own deadline; one that keeps coming is read.
TEST_F(HttpServerTest, DropsHeadsThatArriveTooSlowly) {
  options_.head_grace = std::chrono::milliseconds(200);
  options_.min_head_rate = 1000;
  start(std::chrono::seconds(60));
  Client trickle(server_->port());
  trickle.send("G");
  // The head's budget: the grace and a second for every thousand bytes.
  Client steady(server_->port());
  steady.send("GET / HTTP/1.1\r\nX-Padding: " + std::string(2000, 'p') + "\r\n");
  EXPECT_EQ(trickle.read_until_gone(), "");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("request not received in time"), std::string::npos) << errors()[0];
  steady.send("\r\n");
  EXPECT_EQ(parse_reply(steady.read_all()).status_line, "HTTP/1.0 200 OK");
}

// A client that asks for a large answer and does not read it holds no
// worker: with a single worker, the next request is answered while it
// waits, and the answer reaches it whole once it reads. Stopping waits for
// such an answer.
TEST_F(HttpServerTest, AClientThatDoesNotReadHoldsNoWorker) {
  options_.workers = 1;
  std::string big;
  for (int i = 0; big.size() < (8u << 20); ++i) big += std::to_string(i) + "\n";
  answer_ = [&big](const Request& request) {
    Response response;
    response.body = request.path == "/big" ? big : "small";
    return response;
  };
  start();
  Client idle(server_->port(), 64 * 1024);
  idle.send("GET /big HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return seen().size() == 1; }));
  EXPECT_EQ(exchange("GET /small HTTP/1.1\r\n\r\n").body, "small");
  std::future<bool> stopped = std::async(std::launch::async, [&] {
    return server_->shut_down(std::chrono::seconds(30));
  });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "stopped before the answer was sent";
  Reply reply = parse_reply(idle.read_all());
  EXPECT_EQ(reply.body.size(), big.size());
  EXPECT_TRUE(reply.body == big);
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(errors().empty());
}

// Answers waiting for clients that do not read are held in memory up to a
// sum; one beyond it is given up on at once.
TEST_F(HttpServerTest, AnswersWaitingForSlowClientsHaveAMemoryBudget) {
  options_.max_unsent_bytes = 1 << 20;
  answer_ = [](const Request&) {
    Response response;
    response.body.assign(8 << 20, 'x');
    return response;
  };
  start();
  Client idle(server_->port(), 64 * 1024);
  idle.send("GET /export HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(wait_until([&] { return !errors().empty(); }));
  EXPECT_NE(errors()[0].find("cut short: too many answers waiting for slow clients"), std::string::npos)
      << errors()[0];
}

// A file of the largest size a request may hold comes through with its form
// around it; a larger one gets a 413 the browser can read, even when it is
// refused before the upload is done.
TEST_F(HttpServerTest, TakesFilesUpToTheBodyLimitAndRefusesLargerOnesReadably) {
  start();
  auto upload = [&](size_t file_bytes) {
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"_csrf\"\r\n\r\nabc\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"bookmarks_file\"; filename=\"b.html\"\r\n"
        "Content-Type: text/html\r\n\r\n";
    body.append(file_bytes, 'b');
    body += "\r\n--XyZ--\r\n";
    Client client(server_->port());
    // The answer is read while the body is still going out, as a browser does.
    std::string head = "POST /import/bookmarks HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::thread sender([&] { client.send(head + body); });
    std::string answer = client.read_all();
    sender.join();
    return parse_reply(answer);
  };
  Reply taken = upload(MAX_BODY);
  EXPECT_EQ(taken.status_line, "HTTP/1.0 200 OK");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].body.first_or("bookmarks_file").size(), MAX_BODY);
  EXPECT_EQ(seen()[0].body.first_or("_csrf"), "abc");

  clear_logs();
  // Within the body limit, but the file itself is too large; then one whose
  // declared length is refused at once.
  for (size_t file_bytes : {MAX_BODY + 1, MAX_BODY + (4u << 20)}) {
    SCOPED_TRACE(file_bytes);
    Reply refused = upload(file_bytes);
    EXPECT_EQ(refused.status_line, "HTTP/1.0 413 Request body too large");
    EXPECT_NE(refused.body.find("Error code: 413"), std::string::npos);
  }
  EXPECT_TRUE(seen().empty());
}

// Stopping: no new connections are taken, and a request already received
// is still answered.
TEST_F(HttpServerTest, ShutDownLetsTheRequestInFlightFinish) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  answer_ = [released](const Request&) {
    released.wait();
    Response response;
    response.body = "finished";
    return response;
  };
  start();
  const int port = server_->port();
  std::string answer;
  std::thread in_flight([&] { answer = exchange("POST /add HTTP/1.1\r\nContent-Length: 0\r\n\r\n").body; });
  ASSERT_TRUE(wait_until([&] { return seen().size() == 1; }));
  std::future<bool> stopped = std::async(std::launch::async, [&] {
    return server_->shut_down(std::chrono::seconds(30));
  });
  ASSERT_TRUE(wait_until([&] { return !can_connect(port); })) << "still accepting while stopping";
  release.set_value();
  EXPECT_TRUE(stopped.get());
  in_flight.join();
  EXPECT_EQ(answer, "finished");
}

}  // namespace
}  // namespace moorlet
