// The bookmarks file import and export:
//   parse   a browser-shaped bookmarks file (folders, TAGS, notes, favicons)
//           of 10,000 entries, and one of 100,000 plain entries, read into
//           a job's entries: time and peak memory. Goal: 10,000 in under 1 s.
//   import  1,000 bookmarks from the slow test sites of delayed_sites.h
//           (each answer waits 100 ms), once one after another with
//           index_url and once as the bookmark import job (8 fetches at
//           once, 2 per host), from reading the file to the job's end.
//           Goal: the job at least 5x faster. Needs root (network
//           namespaces).
//   export  the bookmarks file of 100,000 saved pages with bodies of about
//           3,000 bytes and tags: time and peak memory. Goal: under 2 s.
//   upload  a file of 100,000 bookmarks with notes (about 12 MB) posted
//           through the HTTP front end on loopback to /import/bookmarks,
//           with fetching refused at once: the process's peak resident
//           growth up to the answer, and its resident size once the job
//           has ended. Goal: under 100 MiB peak.
//
// Peak memory is the growth of the process's peak resident size over the
// step (the peak is reset before it through /proc/self/clear_refs).
//
// usage: bench_bookmarks [parse] [import] [export] [upload]   (all when none)
//          [--entries N] [--import-pages N] [--pages N]
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acquire/indexer.h"
#include "base/errors.h"
#include "delayed_sites.h"
#include "http/http_server.h"
#include "storage/database.h"
#include "storage/job_store.h"
#include "storage/tags.h"
#include "web/jobs/job_runner.h"
#include "web/site/dispatcher.h"
#include "web/site/job_kinds.h"
#include "web/transfer/bookmark_export.h"
#include "web/transfer/bookmark_job.h"

namespace {

using namespace moorlet;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread: on a machine shared with other work the
// steadier figure; the wall-clock time is what a user would wait.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The process's current and peak resident size in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string_view(field).size());
  }
  return 0;
}

// Measures the peak resident growth of `step`.
template <typename Step>
double peak_growth_mib(Step step) {
  std::ofstream("/proc/self/clear_refs") << "5";  // peak := current
  const long before = status_kib("VmRSS:");
  step();
  return (status_kib("VmHWM:") - before) / 1024.0;
}

// A Firefox-shaped file: folders of 50 bookmarks, two levels deep, every
// entry with ADD_DATE, a favicon, TAGS on a third and a note on a fifth.
std::string browser_file(int entries) {
  const std::string icon = "data:image/png;base64," + std::string(400, 'A');
  std::string file =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
      "charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks Menu</H1>\n<DL><p>\n";
  for (int i = 0; i < entries; ++i) {
    if (i % 50 == 0) {
      if (i > 0) file += "        </DL><p>\n";
      if (i % 500 == 0) {
        if (i > 0) file += "    </DL><p>\n";
        file += "    <DT><H3 ADD_DATE=\"1600000000\">Topic " + std::to_string(i / 500) + "</H3>\n    <DL><p>\n";
      }
      file += "        <DT><H3 ADD_DATE=\"1600000000\">Folder " + std::to_string(i / 50) + "</H3>\n        <DL><p>\n";
    }
    file += "            <DT><A HREF=\"https://site" + std::to_string(i % 997) + ".example/articles/" +
            std::to_string(i) + "?utm_source=feed\" ADD_DATE=\"1600000000\" LAST_MODIFIED=\"1600000001\" ICON=\"" +
            icon + "\"" + (i % 3 == 0 ? " TAGS=\"reading,later\"" : "") + ">An interesting article, number " +
            std::to_string(i) + "</A>\n";
    if (i % 5 == 0) file += "            <DD>Why I kept this one: number " + std::to_string(i) + "\n";
  }
  return file + "        </DL><p>\n    </DL><p>\n</DL><p>\n";
}

// A plain file: one list, short entries, as a bookmark manager writes it.
std::string plain_file(int entries) {
  std::string file = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<DL><p>\n";
  for (int i = 0; i < entries; ++i) {
    file += "<DT><A HREF=\"https://s" + std::to_string(i % 997) + ".example/" + std::to_string(i) +
            "\" TAGS=\"t" + std::to_string(i % 50) + "\">Bookmark " + std::to_string(i) + "</A>\n";
  }
  return file + "</DL><p>\n";
}

void bench_parse(const char* name, const std::string& file) {
  FreshDatabase fresh;
  int64_t entries = 0;
  double took = 0, cpu = 0;
  const double peak = peak_growth_mib([&] {
    PooledConnection db = get_db();
    const int64_t job = create_job(*db, BOOKMARK_JOB_KIND, "");
    db->commit();
    const Clock::time_point start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    JobEntryWriter writer(*db, job);
    read_bookmarks_into(writer, file, {});
    writer.commit();
    took = seconds_since(start);
    cpu = thread_cpu_seconds() - cpu_start;
    entries = writer.added();
  });
  std::printf("  %-36s %6.2f MiB file %7lld entries  %6.3f s (CPU %.3f s)  %7.0f entries/s  peak +%.0f MiB\n",
              name, file.size() / 1048576.0, static_cast<long long>(entries), took, cpu, entries / took, peak);
}

int bench_import(int pages) {
  std::string why;
  std::unique_ptr<testing::NetnsLab> lab = testing::NetnsLab::create(why);
  if (!lab) {
    std::fprintf(stderr, "bench_bookmarks import: %s\n", why.c_str());
    return 1;
  }
  testing::EnterNetns in_client(lab->client_fd());  // the runner thread starts here and shares it
  WebContext context;
  context.page_fetch = bench_fetch;
  context.job_kinds = builtin_job_kinds();

  std::string file = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  for (int n = 0; n < pages; ++n) {
    file += "<DT><A HREF=\"" + page_url(n) + "\" TAGS=\"bench\">Bookmark " + std::to_string(n) + "</A>\n<DD>note " +
            std::to_string(n) + "\n";
  }
  file += "</DL><p>\n";
  std::printf("import of %d bookmarks over %d hosts, each answer delayed %lld ms\n", pages, HOSTS,
              static_cast<long long>(SITE_DELAY.count()));

  double sequential = 0;
  {
    FixtureServer server(*lab, routes(pages));
    FreshDatabase fresh;
    const Clock::time_point start = Clock::now();
    for (int n = 0; n < pages; ++n) index_url(bench_fetch, page_url(n), "note " + std::to_string(n));
    sequential = seconds_since(start);
  }
  double job_time = 0;
  {
    FixtureServer server(*lab, routes(pages));
    FreshDatabase fresh;
    const Clock::time_point start = Clock::now();
    const JobStart job = start_bookmark_import(context, file, {});
    wait_for_jobs();
    job_time = seconds_since(start);
    PooledConnection db = get_db();
    JobCounts counts = count_job_entries(*db, job.job_id);
    if (counts.outcomes["saved"] != pages) {
      std::fprintf(stderr, "bench_bookmarks import: %lld of %d saved\n",
                   static_cast<long long>(counts.outcomes["saved"]), pages);
      return 1;
    }
  }
  std::printf("  %-36s %7.2f s  %6.1f pages/s\n", "index_url one after another", sequential, pages / sequential);
  std::printf("  %-36s %7.2f s  %6.1f pages/s  %4.1fx\n", "bookmark import job", job_time, pages / job_time,
              sequential / job_time);
  return 0;
}

std::string words(std::mt19937_64& random, size_t bytes) {
  static const char* const WORDS[] = {"mesh", "search", "garden", "solar", "river", "library",
                                      "notes", "radio", "bread", "city", "paper", "engine"};
  std::uniform_int_distribution<size_t> pick(0, std::size(WORDS) - 1);
  std::string text;
  while (text.size() < bytes) {
    text += WORDS[pick(random)];
    text += ' ';
  }
  return text;
}

void bench_export(int pages) {
  FreshDatabase fresh;
  {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<size_t> body_size(750, 5250);
    PooledConnection db = get_db();
    Statement insert = db->prepare(
        "INSERT INTO pages (url, title, body, note, last_modified) VALUES (?, ?, ?, ?, '2024-05-06T07:08:09')");
    for (int i = 0; i < pages; ++i) {
      insert.bind_all("https://site" + std::to_string(i % 997) + ".example/page/" + std::to_string(i),
                      "A saved page, number " + std::to_string(i), words(random, body_size(random)),
                      i % 3 == 0 ? words(random, 40) : "")
          .run();
      const int64_t id = db->last_insert_rowid();
      if (i % 2 == 0) set_page_tags(id, "topic" + std::to_string(i % 40) + (i % 50 == 0 ? ", private" : ""), *db);
    }
    db->commit();
  }
  clear_pool();
  std::vector<double> times, cpu_times;
  size_t bytes = 0;
  double peak = 0;
  for (int run = 0; run < 5; ++run) {
    const double growth = peak_growth_mib([&] {
      const Clock::time_point start = Clock::now();
      const double cpu_start = thread_cpu_seconds();
      const Response r = handle_export_bookmarks();
      times.push_back(seconds_since(start));
      cpu_times.push_back(thread_cpu_seconds() - cpu_start);
      bytes = r.body.size();
    });
    peak = std::max(peak, growth);
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  std::printf("export as a bookmarks file, %d pages (bodies ~3000 bytes): %.1f MiB file, median %.3f s "
              "(CPU %.3f s; min %.3f, max %.3f), peak +%.0f MiB\n",
              pages, bytes / 1048576.0, times[times.size() / 2], cpu_times[cpu_times.size() / 2], times.front(),
              times.back(), peak);
}

// Posts `body` as a multipart upload of the field bookmarks_file to
// 127.0.0.1:`port` and returns the answer's status line.
std::string post_file(int port, const std::string& file) {
  const std::string body =
      "--B0undary\r\nContent-Disposition: form-data; name=\"_csrf\"\r\n\r\nbench\r\n"
      "--B0undary\r\nContent-Disposition: form-data; name=\"bookmarks_file\"; filename=\"b.html\"\r\n"
      "Content-Type: text/html\r\n\r\n" + file + "\r\n--B0undary--\r\n";
  const std::string head = "POST /import/bookmarks HTTP/1.1\r\nHost: localhost\r\nCookie: _csrf=bench\r\n"
                           "Content-Type: multipart/form-data; boundary=B0undary\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return "no connection";
  const std::string request = head + body;
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char chunk[16384];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

void bench_upload(int entries) {
  FreshDatabase fresh;
  std::string file = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<DL><p>\n";
  for (int i = 0; i < entries; ++i) {
    file += "<DT><A HREF=\"https://s" + std::to_string(i % 997) + ".example/" + std::to_string(i) +
            "\" ADD_DATE=\"1600000000\" TAGS=\"t" + std::to_string(i % 50) + "\">Bookmark " + std::to_string(i) +
            "</A>\n<DD>A few words on why bookmark " + std::to_string(i) + " was kept\n";
  }
  file += "</DL><p>\n";
  WebContext context;
  context.page_fetch = [](std::string_view) -> FetchedPage { throw InvalidValue("no fetching here"); };
  FrontEnd front_end{[&context](const Request& request) { return dispatch_request(context, request); }, nullptr};
  ServerOptions options;
  options.console = [](const std::string&) {};
  HttpServer server("127.0.0.1", 0, front_end, options);
  server.start();
  const long idle = status_kib("VmRSS:");
  std::string status;
  const double peak = peak_growth_mib([&] { status = post_file(server.port(), file); });
  std::printf("upload of %d bookmarks (%.1f MiB) to /import/bookmarks: %s; resident %.0f MiB before, "
              "peak +%.0f MiB, %.0f MiB after the answer\n",
              entries, file.size() / 1048576.0, status.c_str(), idle / 1024.0, peak, status_kib("VmRSS:") / 1024.0);
  std::fflush(stdout);
  wait_for_jobs();
  std::printf("  %.0f MiB once the job (every fetch refused at once) has ended\n", status_kib("VmRSS:") / 1024.0);
  server.stop();
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 10000, import_pages = 1000, export_pages = 100000;
  std::set<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--entries" && i + 1 < argc) entries = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--import-pages" && i + 1 < argc) import_pages = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--pages" && i + 1 < argc) export_pages = std::max(1, std::atoi(argv[++i]));
    else parts.insert(arg);
  }
  const auto wanted = [&](const char* part) { return parts.empty() || parts.count(part) > 0; };
  if (wanted("parse")) {
    std::printf("reading a bookmarks file into a job's entries\n");
    bench_parse(("browser-shaped, " + std::to_string(entries) + " entries").c_str(), browser_file(entries));
    bench_parse(("plain, " + std::to_string(entries * 10) + " entries").c_str(), plain_file(entries * 10));
  }
  if (wanted("export")) bench_export(export_pages);
  if (wanted("upload")) bench_upload(entries * 10);
  if (wanted("import") && bench_import(import_pages) != 0) return 1;
  return 0;
}
