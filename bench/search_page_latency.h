// Benchmarks that start long work through the real HTTP front end (an
// import, a link check) and ask for the search page again and again while it
// runs, as a person waiting for it would: plain loopback requests, the
// browser's CSRF cookie, and the latencies of GET "/" meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http.h"

namespace moorlet::bench {

inline std::string http_get(int port, const std::string& target, const std::string& cookie = "") {
  return moorlet::testing::loopback_http_exchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + cookie + "\r\n", 60);
}

// POSTs the urlencoded `form` (its CSRF field included) to `target`.
inline std::string post_form(int port, const std::string& target, const std::string& cookie,
                             const std::string& form, int timeout_seconds) {
  return moorlet::testing::loopback_http_exchange(
      port, "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + cookie +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form,
      timeout_seconds);
}

// A browser's session with the front end on `port`: the CSRF token its first
// answer set, and the Cookie header line that sends it back.
struct BrowserSession {
  std::string token;
  std::string cookie;
};

inline BrowserSession open_session(int port) {
  const std::string first = http_get(port, "/");
  std::smatch match;
  if (!std::regex_search(first, match, std::regex("Set-Cookie: _csrf=([0-9a-f]+);"))) {
    throw std::runtime_error("no CSRF cookie from the front end");
  }
  return {match[1], "Cookie: _csrf=" + std::string(match[1]) + "\r\n"};
}

struct Latencies {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  size_t requests = 0;
};

// Runs `work` on a thread of its own and asks for GET "/" one request after
// another until it returns; the latencies of the answers that came back 200.
inline Latencies search_page_while(int port, const std::string& cookie, const std::function<void()>& work) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  std::vector<double> ms;
  while (!done.load()) {
    const Clock::time_point start = Clock::now();
    if (http_get(port, "/", cookie).starts_with("HTTP/1.0 200")) {
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  worker.join();
  Latencies result;
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    result.p50_ms = ms[ms.size() / 2];
    result.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    result.max_ms = ms.back();
  }
  result.requests = ms.size();
  return result;
}

}  // namespace moorlet::bench
