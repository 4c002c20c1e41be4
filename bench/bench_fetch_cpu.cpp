// CPU that the importing process spends per fetched HTTPS page, the shared
// trust (one parse of the CA bundle per process, TLS sessions resumed) side
// by side with the old way, libcurl reading the bundle for every handle
// (MOORLET_FETCH_OLD_TRUST=1).
//
// The sites are the lab's fixture servers (netns_fixture.h) speaking TLS 1.3
// with a certificate of a throwaway authority (tests/acquire/tls_site.h),
// answering at once; this process serves them. Each import runs in a child
// process of its own, in a mount namespace where a bundle made of the
// system's CA bundle plus that authority stands in for the system's, so both
// ways verify against the same ~140 certificates the real bundle holds. The
// child imports the pages with index_urls (what an import runs: 8 at once, 2
// per host, storing each page into a fresh database) and reports its own CPU
// time over the import, user and system; the server's CPU is not in it.
//
// Pages: N generated pages of a few KB over 10 host names, or with --docs
// DIR every .html file of DIR (for example /usr/share/doc/git-doc from the
// git-doc package) served as they are, each one fetched once.
//
// Before the rounds the server's own capacity is measured with a plain
// client (openssl s_time, a new TLS connection for each request).
//
// --profile FILE then runs each way once more under perf (linux-perf), with
// call graphs, into FILE.shared and FILE.old.
//
// usage: bench_fetch_cpu [--pages N] [--rounds N] [--docs DIR] [--profile FILE]   (as root)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/indexer.h"
#include "acquire/parallel_index.h"
#include "acquire/tls_site.h"
#include "delayed_sites.h"

namespace {

using namespace moorlet;
using namespace moorlet::testing;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The child: enters the lab's client side, imports `urls` and prints
// "cpu wall saved".
int run_child(int netns_fd, const std::string& list) {
  if (setns(netns_fd, CLONE_NEWNET) != 0) return 2;
  std::vector<IndexEntry> entries;
  std::istringstream lines(read_file(list));
  for (std::string url; std::getline(lines, url);) entries.push_back({url, "", ""});
  FreshDatabase db;
  auto fetch = [](std::string_view url) { return fetch_page_with(url, bench_resolve); };
  int saved = 0;
  std::string first_error;
  const double cpu0 = cpu_seconds();
  const Clock::time_point start = Clock::now();
  index_urls(fetch, entries, [&](std::size_t, const IndexOutcome& outcome) {
    if (!outcome.error) {
      ++saved;
    } else if (first_error.empty()) {
      try {
        std::rethrow_exception(outcome.error);
      } catch (const std::exception& e) {
        first_error = e.what();
      }
    }
  });
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.6f %.6f %d\n", cpu_seconds() - cpu0, wall, saved);
  if (!first_error.empty()) std::fprintf(stderr, "first failure: %s\n", first_error.c_str());
  return 0;
}

struct Result {
  double cpu = 0, wall = 0;
  int saved = 0;
};

// `wrapper`, when not empty, is a command the child runs under (a profiler).
Result run_import(const std::string& self, const std::string& bundle, int netns_fd, const std::string& list,
                  bool old_way, const std::string& wrapper = "") {
  const std::string command = std::string(old_way ? "MOORLET_FETCH_OLD_TRUST=1 " : "") +
                              "unshare -m sh -c 'mount --bind \"$0\" " + SYSTEM_BUNDLE +
                              " && exec " + wrapper + " \"$@\"' '" + bundle + "' '" + self + "' --child " +
                              std::to_string(netns_fd) + " '" + list + "'";
  FILE* pipe = popen(command.c_str(), "r");
  Result r;
  if (pipe == nullptr || std::fscanf(pipe, "%lf %lf %d", &r.cpu, &r.wall, &r.saved) != 3) r.saved = -1;
  if (pipe != nullptr) pclose(pipe);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(std::atoi(argv[2]), argv[3]);
  int pages = 100, rounds = 5;
  std::string docs, profile;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--pages") pages = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--docs") docs = argv[i + 1];
    else if (flag == "--profile") profile = argv[i + 1];
  }
  std::string why;
  std::unique_ptr<NetnsLab> lab = NetnsLab::create(why);
  TestCertificates certificates;
  if (!lab || !certificates.make(why)) {
    std::fprintf(stderr, "bench_fetch_cpu: %s\n", why.c_str());
    return 1;
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  const std::string bundle = certificates.dir().file("system-and-test.pem");
  std::ofstream(bundle) << read_file(SYSTEM_BUNDLE) << certificates.ca_pem("trusted");
  const int child_netns = dup(lab->client_fd());  // without close-on-exec: the children take it

  // The pages and the list of their URLs.
  std::map<std::string, FixtureServer::Handler> routes;
  std::vector<std::string> urls;
  std::size_t bytes = 0;
  if (docs.empty()) {
    for (int n = 0; n < pages; ++n) {
      const std::string html = page_html(n);
      bytes += html.size();
      routes[std::string((n % HOSTS) % 2 == 0 ? SITE_A : SITE_B) + " /p" + std::to_string(n)] =
          [reply = http_reply("200 OK", html, {"Content-Type: text/html; charset=utf-8"})](
              const FixtureRequest&) { return reply; };
      urls.push_back(page_url(n));
    }
  } else {
    int n = 0;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(docs)) {
      if (entry.path().extension() == ".html") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const std::string html = read_file(file);
      bytes += html.size();
      const std::string path = "/" + file.filename().string();
      routes[std::string((n % HOSTS) % 2 == 0 ? SITE_A : SITE_B) + " " + path] =
          [reply = http_reply("200 OK", html, {"Content-Type: text/html; charset=utf-8"})](
              const FixtureRequest&) { return reply; };
      urls.push_back("https://h" + std::to_string(n % HOSTS) + ".example" + path);
      ++n;
    }
    pages = n;
  }
  const std::string list = certificates.dir().file("urls.txt");
  {
    std::ofstream out(list);
    for (const std::string& url : urls) out << url << "\n";
  }
  FixtureServer server(*lab, routes, std::make_shared<TlsSite>(certificates, "trusted"));

  // The server's capacity, asked by a plain client that verifies nothing:
  // openssl s_time, one full TLS 1.3 handshake and GET after another.
  {
    const std::string command = "nsenter --net=/proc/" + std::to_string(getpid()) + "/fd/" +
                                std::to_string(child_netns) +
                                " openssl s_time -connect 203.0.113.2:443 -new -time 5 -www /capacity 2>/dev/null"
                                " | grep 'connections/user sec\\|connections in'";
    std::printf("server capacity, one plain client (openssl s_time, a new connection each):\n");
    std::fflush(stdout);
    std::system(command.c_str());
  }

  std::printf("import of %d HTTPS pages (%.1f KB each on average) over %d hosts, %d rounds, "
              "each way in a process of its own\n",
              pages, bytes / 1024.0 / pages, HOSTS, rounds);
  std::vector<double> cpu[2], wall[2];
  int saved = -1;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const bool old_way = (round + k) % 2 == 0;  // who goes first alternates
      const Result r = run_import(self, bundle, child_netns, list, old_way);
      // Every page is fetched; a real page may still be refused after that
      // (a documentation page that quotes a block page's words, say), the
      // same way by both.
      if (r.saved <= 0 || (saved >= 0 && r.saved != saved)) {
        std::fprintf(stderr, "%s way saved %d of %d pages\n", old_way ? "old" : "shared", r.saved, pages);
        return 1;
      }
      saved = r.saved;
      cpu[old_way].push_back(r.cpu);
      wall[old_way].push_back(r.wall);
    }
  }
  std::printf("  each way saved %d of the %d pages it fetched\n", saved, pages);
  const char* names[2] = {"shared trust, sessions resumed", "old: bundle read per handle"};
  for (int w : {1, 0}) {
    std::printf("  %-32s CPU per page median %6.2f ms (min %.2f, max %.2f), wall %.2f s, %.1f pages/s\n",
                names[w], median(cpu[w]) * 1e3 / pages, *std::min_element(cpu[w].begin(), cpu[w].end()) * 1e3 / pages,
                *std::max_element(cpu[w].begin(), cpu[w].end()) * 1e3 / pages, median(wall[w]),
                pages / median(wall[w]));
  }
  std::printf("  CPU per page: %.1fx less; pages per second: %.1fx\n", median(cpu[1]) / median(cpu[0]),
              median(wall[1]) / median(wall[0]));
  if (!profile.empty()) {
    for (bool old_way : {false, true}) {
      const std::string file = profile + (old_way ? ".old" : ".shared");
      run_import(self, bundle, child_netns, list, old_way,
                 "perf record -q -F 4000 --call-graph dwarf -o '" + file + "' --");
      std::printf("  profile of the %s way in %s\n", old_way ? "old" : "shared", file.c_str());
    }
  }
  return 0;
}
