// Feed reading: parse_feed over a generated feed of 500 items of about 2 KB
// each (1 MB), RSS 2.0 and Atom, against libxml2's bare parse of the same
// bytes. Goal: under 20 ms per 1 MB feed.
//
// usage: bench_feed_parse [--items N] [--rounds N]
#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquire/feed_parse.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string paragraph(int i) {
  std::string p = "&lt;p&gt;Item " + std::to_string(i) + " tells of ";
  while (p.size() < 1700) p += "the weather, the harbour and the ships that came in &amp; went out. ";
  return p + "&lt;/p&gt;";
}

std::string rss_feed(int items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>Bench</title>"
                    "<link>https://bench.example/</link>";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    xml += "<item><title>Post number " + n + "</title><link>https://bench.example/posts/" + n +
           "</link><guid>https://bench.example/posts/" + n + "</guid><pubDate>Sun, 03 Jan 2027 10:04:05 GMT"
           "</pubDate><description>" + paragraph(i) + "</description></item>";
  }
  return xml + "</channel></rss>";
}

std::string atom_feed(int items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">"
                    "<title>Bench</title><id>urn:bench</id><updated>2027-01-03T10:04:05Z</updated>";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    xml += "<entry><id>urn:bench:" + n + "</id><title>Post number " + n +
           "</title><link href=\"/posts/" + n + "\"/><updated>2027-01-03T10:04:05Z</updated>"
           "<content type=\"html\">" + paragraph(i) + "</content></entry>";
  }
  return xml + "</feed>";
}

template <typename F>
double median_ms(int rounds, F&& f) {
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    Clock::time_point start = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void measure(const char* name, const std::string& xml, int rounds) {
  std::size_t items = 0;
  double parse = median_ms(rounds, [&] { items = moorlet::parse_feed(xml, "https://bench.example/feed").items.size(); });
  double bare = median_ms(rounds, [&] {
    xmlFreeDoc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET));
  });
  std::printf("  %s: %.2f MB, %zu items: parse_feed %.2f ms (goal: under 20 ms), libxml2's bare parse %.2f ms\n",
              name, xml.size() / 1e6, items, parse, bare);
}

}  // namespace

int main(int argc, char** argv) {
  int items = 500;
  int rounds = 21;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--items") items = std::max(1, std::atoi(argv[++i]));
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
  }
  std::printf("feed parsing, median of %d rounds\n", rounds);
  measure("RSS 2.0", rss_feed(items), rounds);
  measure("Atom 1.0", atom_feed(items), rounds);
  return 0;
}
