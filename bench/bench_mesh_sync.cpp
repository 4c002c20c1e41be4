// A friend's whole shared list synced between two moorlet instances through
// moorlet-relay: A shares 5,000 pages (MAX_API_SITES), B subscribes to A on
// its subscriptions page and presses "sync now". Everything runs inside a
// network namespace of this process's own with only loopback up, so nothing
// leaves the machine (needs root).
//
// Figures:
//   1. A's shared-list document: its size and the time A takes to build it
//      (GET /api/sites over HTTP: the SQL and the JSON, no mesh).
//   2. The bare listing over the mesh: fetch_remote_sites from a peer in
//      this process (path, link, request, resource transfer, JSON parse).
//   3. The full sync end to end: POST /subscriptions/sync/{id} on B, from
//      sending the form to the last byte of the answer (the listing through
//      the relay plus B's writes). Each round removes and re-adds the
//      subscription first, so every sync is a first, full one storing every
//      site afresh. Goal: under 5 s, against the 30 s request time-out.
//   Also the CPU time A, the relay and B spent per sync.
//
// usage: bench_mesh_sync [--pages N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mesh_network.h"
#include "mesh/mesh_constants.h"
#include "mesh/site_list_client.h"
#include "reticulum/reticulum.h"
#include "reticulum/tcp_client_interface.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "storage/tags.h"

namespace {

using moorlet::testing::MeshNetwork;
using Clock = std::chrono::steady_clock;

constexpr int A_HTTP_PORT = 8081;
constexpr int B_HTTP_PORT = 8082;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Stats {
  double min, median, max;
};

Stats stats(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

// A deterministic stream of realistic-looking saved pages: article titles,
// a note on about half, zero to three tags, a few private.
class PageMaker {
 public:
  struct Page {
    std::string url, title, note, tags;
  };

  Page make(int i) {
    static const std::vector<std::string> SITES = {
        "en.wikipedia.org/wiki", "blog.rust-lang.org", "www.sqlite.org", "lwn.net/Articles",
        "news.ycombinator.com/item", "developer.mozilla.org/en-US/docs", "arxiv.org/abs",
        "www.theguardian.com/science", "jvns.ca/blog", "danluu.com", "martinfowler.com/articles",
        "www.bbc.co.uk/news", "github.com/topics", "stackoverflow.com/questions"};
    static const std::vector<std::string> WORDS = {
        "distributed", "systems", "garden", "compiler", "history", "of", "the", "mesh", "radio", "search",
        "engine", "notes", "on", "memory", "allocation", "sourdough", "bread", "climate", "policy", "review",
        "intro", "to", "vector", "databases", "why", "simple", "tools", "win", "a", "guide", "for",
        "beginners", "cycling", "routes", "in", "wales", "linux", "kernel", "scheduling", "typography",
        "and", "reading", "privacy", "by", "design", "bird", "migration", "patterns", "coffee", "chemistry"};
    static const std::vector<std::string> TAGS = {"reading", "work", "rust", "cooking", "science",
                                                  "later", "reference", "music", "travel", "ml"};
    Page page;
    const std::string& site = SITES[next() % SITES.size()];
    std::string slug, title;
    const int words = 3 + next() % 7;
    for (int w = 0; w < words; ++w) {
      const std::string& word = WORDS[next() % WORDS.size()];
      slug += (w ? "-" : "") + word;
      title += (w ? " " : "") + word;
    }
    title[0] = static_cast<char>(std::toupper(title[0]));
    page.url = "https://" + site + "/" + slug + "-" + std::to_string(i);
    page.title = title;
    if (next() % 2 == 0) {
      const int note_words = 5 + next() % 20;
      for (int w = 0; w < note_words; ++w) page.note += (w ? " " : "") + WORDS[next() % WORDS.size()];
      page.note += ".";
    }
    const int tags = next() % 4;
    for (int t = 0; t < tags; ++t) page.tags += (t ? "," : "") + TAGS[next() % TAGS.size()];
    return page;
  }

 private:
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint32_t state_ = 20240601u;
};

// Fills A's database: `count` shared pages, each with a body of a few
// hundred bytes as a real extracted page would have.
void add_pages(int count) {
  moorlet::PooledConnection db = moorlet::get_db();
  PageMaker maker;
  const std::string body(600, 'x');
  moorlet::Statement insert = db->prepare("INSERT INTO pages (url, title, body, note) VALUES (?, ?, ?, ?)");
  for (int i = 0; i < count; ++i) {
    PageMaker::Page page = maker.make(i);
    insert.reset();
    insert.bind_all(page.url, page.title, page.title + " " + body, page.note).run();
    if (!page.tags.empty()) moorlet::set_page_tags(db->last_insert_rowid(), page.tags, *db);
  }
  db->commit();
}

// The body of an HTTP reply (after the blank line), or "" without one.
std::string body_of(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// A browser on instance B: keeps the CSRF cookie and posts forms.
class Browser {
 public:
  explicit Browser(int port) : port_(port) {}

  std::string get(const std::string& path) {
    std::string reply = moorlet::testing::http_exchange(port_, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" +
                                                                   cookie() + "\r\n");
    std::smatch match;
    if (token_.empty() && std::regex_search(reply, match, std::regex("Set-Cookie: _csrf=([0-9a-f]+);"))) {
      token_ = match[1];
    }
    return reply;
  }

  std::string post(const std::string& path, const std::string& fields = "") {
    const std::string form = "_csrf=" + token_ + (fields.empty() ? "" : "&" + fields);
    return moorlet::testing::http_exchange(
        port_, "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n" + cookie() +
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(form.size()) + "\r\n\r\n" + form);
  }

 private:
  std::string cookie() const { return token_.empty() ? "" : "Cookie: _csrf=" + token_ + "\r\n"; }
  int port_;
  std::string token_;
};

// CPU time (user + system) of each child process of this one, by its
// command line, in milliseconds.
std::map<std::string, double> child_cpu_ms() {
  std::map<std::string, double> cpu;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid;
    while (children >> pid) {
      const std::string proc = "/proc/" + std::to_string(pid);
      std::ifstream cmdline_file(proc + "/cmdline");
      std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      std::ifstream stat_file(proc + "/stat");
      std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
      // Fields are counted after the command name's ')'; utime and stime
      // are the 14th and 15th.
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));
      std::string field;
      double ticks = 0;
      for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i >= 14) ticks += std::stod(field);
      }
      cpu[cmdline] = ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  return cpu;
}

// The CPU of the relay, A and B from child_cpu_ms.
struct Cpu {
  double relay = 0, a = 0, b = 0;
};

Cpu read_cpu() {
  Cpu cpu;
  for (const auto& [cmdline, ms] : child_cpu_ms()) {
    if (cmdline.find("moorlet-relay") != std::string::npos) cpu.relay = ms;
    else if (cmdline.find("--port " + std::to_string(A_HTTP_PORT)) != std::string::npos) cpu.a = ms;
    else if (cmdline.find("--port " + std::to_string(B_HTTP_PORT)) != std::string::npos) cpu.b = ms;
  }
  return cpu;
}

int run(int pages, int rounds) {
  std::string why;
  if (!moorlet::testing::enter_private_network(&why)) {
    std::fprintf(stderr, "bench_mesh_sync: %s\n", why.c_str());
    return 1;
  }
  MeshNetwork mesh;
  if (!mesh.start_relay()) {
    std::fprintf(stderr, "the relay did not start:\n%s", mesh.relay_output().c_str());
    return 1;
  }
  const auto fill_start = Clock::now();
  MeshNetwork::Instance* a = mesh.start_instance("a", A_HTTP_PORT, [&] {
    moorlet::set_setting("site_name", "alice");
    moorlet::set_setting("sharing_enabled", "1");
    moorlet::set_setting("semantic_search", "0");
    add_pages(pages);
  });
  if (!a) {
    std::fprintf(stderr, "instance A did not start:\n%s", mesh.relay_output().c_str());
    return 1;
  }
  std::printf("A: %d pages written and started in %.1f s\n", pages, seconds_since(fill_start));
  MeshNetwork::Instance* b = mesh.start_instance("b", B_HTTP_PORT, [] { moorlet::set_setting("semantic_search", "0"); });
  if (!b) {
    std::fprintf(stderr, "instance B did not start\n");
    return 1;
  }

  // 1. The document as A builds it.
  std::vector<double> build;
  std::string document;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    std::string reply = moorlet::testing::http_exchange(a->http_port, "GET /api/sites HTTP/1.1\r\nHost: localhost\r\n\r\n");
    build.push_back(seconds_since(start));
    document = body_of(reply);
  }
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(document, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("sites")) {
    std::fprintf(stderr, "A's /api/sites is not a listing:\n%.500s\n", document.c_str());
    return 1;
  }
  const size_t listed = parsed["sites"].size();

  // 2. The bare listing over the mesh, from a peer in this process.
  std::vector<double> bare;
  {
    reticulum::ReticulumOptions options;
    options.use_config = false;
    auto stack = std::make_shared<reticulum::Reticulum>(options);
    stack->add_interface(
        std::make_shared<reticulum::TcpClientInterface>("relay", "127.0.0.1", MeshNetwork::RELAY_PORT));
    for (int i = 0; i <= rounds; ++i) {  // the first one also finds the path; not counted
      const auto start = Clock::now();
      nlohmann::ordered_json list;
      try {
        list = moorlet::fetch_remote_sites(stack, a->dest_hash);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "bare listing failed: %s\n", error.what());
        return 1;
      }
      if (i > 0) bare.push_back(seconds_since(start));
      if (list["sites"].size() != listed) {
        std::fprintf(stderr, "bare listing had %zu sites, not %zu\n", list["sites"].size(), listed);
        return 1;
      }
    }
  }

  // 3. Full syncs through B's pages.
  Browser browser(b->http_port);
  browser.get("/subscriptions");
  const std::string expected = "Synced " + std::to_string(listed) + " site(s) from alice.";
  std::vector<double> subscribe, sync;
  Cpu cpu_spent;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    std::string added = browser.post("/subscriptions/add", "dest_hash=" + a->dest_hash);
    subscribe.push_back(seconds_since(start));
    std::smatch match;
    if (added.find("Subscribed to alice.") == std::string::npos ||
        !std::regex_search(added, match, std::regex("/subscriptions/sync/(\\d+)"))) {
      std::fprintf(stderr, "subscribing failed:\n%.2000s\n", body_of(added).c_str());
      return 1;
    }
    const std::string id = match[1];
    const Cpu before = read_cpu();
    start = Clock::now();
    std::string synced = browser.post("/subscriptions/sync/" + id);
    sync.push_back(seconds_since(start));
    const Cpu after = read_cpu();
    cpu_spent.relay += after.relay - before.relay;
    cpu_spent.a += after.a - before.a;
    cpu_spent.b += after.b - before.b;
    if (synced.find(expected) == std::string::npos) {
      std::fprintf(stderr, "sync %d did not answer \"%s\":\n%.2000s\n", i, expected.c_str(), body_of(synced).c_str());
      return 1;
    }
    browser.post("/subscriptions/delete/" + id);
  }

  const Stats built = stats(build), fetched = stats(bare), subscribed = stats(subscribe), synced = stats(sync);
  std::printf("Shared list of %d pages (%zu listed) from A to B through moorlet-relay over loopback TCP, %d rounds:\n",
              pages, listed, rounds);
  std::printf("  document:              %zu bytes (%.2f MB)\n", document.size(), document.size() / 1e6);
  std::printf("  A builds it (HTTP):    median %.3f s, min %.3f s, max %.3f s\n", built.median, built.min,
              built.max);
  std::printf("  bare listing via mesh: median %.3f s, min %.3f s, max %.3f s\n", fetched.median, fetched.min,
              fetched.max);
  std::printf("  subscribe on B:        median %.3f s, min %.3f s, max %.3f s\n", subscribed.median, subscribed.min,
              subscribed.max);
  std::printf("  full sync on B:        median %.3f s, min %.3f s, max %.3f s (goal < 5 s; time-out %.0f s)\n",
              synced.median, synced.min, synced.max, moorlet::SiteListWaits{}.response);
  std::printf("  CPU per sync:          A %.0f ms, relay %.0f ms, B %.0f ms\n", cpu_spent.a / rounds,
              cpu_spent.relay / rounds, cpu_spent.b / rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = moorlet::MAX_API_SITES, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--pages") pages = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: %s [--pages N] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--pages N] [--rounds N]\n", argv[0]);
    return 2;
  }
  return run(pages, rounds);
}
