// A 100-document import of PDFs from local test sites (delayed_sites.h, in
// network namespaces this process makes), through the real HTTP front end
// (POST "/import") while a browser keeps asking for the search page, each
// PDF read in the moorlet-pdftext child as the program reads it. Reports
// GET "/" latencies meanwhile (goal p99 under 100 ms) and how far the
// server's resident memory rises above what it was just before (goal
// 64 MiB; the children's memory is theirs).
//
// The PDFs are those under --dir (default /usr/share/doc, as bench_pdf),
// served one after another under the benchmark's addresses until there are
// --pages of them.
//
// usage: bench_pdf_import [--pages N] [--dir DIR]   (as root)
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "delayed_sites.h"
#include "local_pdfs.h"
#include "search_page_latency.h"

#include "acquire/fetcher.h"
#include "acquire/spool_file.h"
#include "app/browser_server.h"
#include "base/url_codec.h"
#include "storage/database.h"
#include "support/loopback_http.h"

namespace {

using namespace moorlet;
using namespace moorlet::testing;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

// Resident memory of this process, in MiB.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 100;
  std::string dir = "/usr/share/doc";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--pages") pages = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--dir") dir = argv[i + 1];
  }
  const std::vector<LocalPdf> pdfs = distinct_local_pdfs(dir);
  if (pdfs.empty()) {
    std::fprintf(stderr, "bench_pdf_import: no PDFs under %s\n", dir.c_str());
    return 1;
  }
  std::string why;
  std::unique_ptr<NetnsLab> lab = NetnsLab::create(why);
  if (!lab) {
    std::fprintf(stderr, "bench_pdf_import: %s\n", why.c_str());
    return 1;
  }
  EnterNetns in_client(lab->client_fd());

  std::map<std::string, FixtureServer::Handler> served;
  std::size_t bytes = 0;
  for (int n = 0; n < pages; ++n) {
    const std::string& pdf = pdfs[static_cast<std::size_t>(n) % pdfs.size()].bytes;
    bytes += pdf.size();
    Reply reply = http_reply("200 OK", pdf, {"Content-Type: application/pdf"});
    reply.delay = SITE_DELAY;
    served[std::string((n % HOSTS) % 2 == 0 ? SITE_A : SITE_B) + " /p" + std::to_string(n)] =
        [reply](const FixtureRequest&) { return reply; };
  }
  FixtureServer sites(*lab, served, nullptr);
  FreshDatabase db;
  DocumentOptions options;
  options.pdf.helper = std::string(MOORLET_BINARY_DIR) + "/src/app/moorlet-pdftext";
  options.spool_dir = spool_dir_in(db.dir());
  auto context = std::make_shared<WebContext>();
  context->page_fetch = [options](std::string_view url) {
    return fetch_document(site_address(url), bench_resolve, options);
  };
  std::unique_ptr<HttpServer> server = start_browser_server("127.0.0.1", 0, context);
  const int port = server->port();
  const BrowserSession session = open_session(port);

  std::string json = "[";
  for (int n = 0; n < pages; ++n) json += (n ? ", " : "") + std::string("{\"url\": \"") + page_url(n) + "\"}";
  json += "]";
  const double before = resident_mib();
  std::atomic<bool> importing{true};
  double peak = before;
  std::thread sampler([&] {
    while (importing) {
      peak = std::max(peak, resident_mib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::string answer;
  double seconds = 0;
  const Latencies search = search_page_while(port, session.cookie, [&] {
    const Clock::time_point start = Clock::now();
    answer = post_form(port, "/import", session.cookie, "_csrf=" + session.token + "&data=" + percent_encode(json),
                       900);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  });
  importing = false;
  sampler.join();
  std::smatch outcome;
  std::regex_search(answer, outcome, std::regex("Imported [0-9]+ page\\(s\\)\\. [0-9]+ error\\(s\\)\\.[^<]*"));
  std::printf("%d PDFs (%zu distinct, %.1f MB) imported in %.2f s: %s\n", pages, pdfs.size(), bytes / 1e6, seconds,
              outcome.str().substr(0, 120).c_str());
  std::printf("GET / meanwhile: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", search.requests,
              search.p50_ms, search.p99_ms, search.max_ms);
  std::printf("server resident memory: %.1f MiB before, %.1f MiB at most during the import (+%.1f MiB)\n", before,
              peak, peak - before);
  return 0;
}
