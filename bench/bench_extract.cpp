// Page extraction throughput: extract_page (gumbo parse in an arena, one walk
// for title, text, links and description) against gumbo's bare parse and
// clean-up of the same bytes. The goal is at least 60% of the bare parse's
// throughput.
//
//   bench_extract [--size BYTES] [--runs N] [FILE]
//
// Without FILE the page is generated: a news-style article page of about
// 300 KB (or BYTES) with the usual head, navigation, inline script and style,
// article text with inline links, tables, a comment thread and a footer.
// Times are CPU time of this thread, so a busy machine changes them little.
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/html_extract.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

class PageWriter {
 public:
  explicit PageWriter(std::size_t target) : target_(target), rng_(20240611) {}

  std::string build() {
    head();
    out_ += "<body class=\"article-page\"><div id=\"page\">";
    site_header();
    out_ += "<div class=\"layout\"><main id=\"content\" role=\"main\"><article class=\"story\">";
    out_ += "<h1 class=\"headline\">" + sentence(9) + "</h1><p class=\"byline\">By <a href=\"/authors/" +
            word() + "\">" + word() + " " + word() + "</a> &middot; <time datetime=\"2024-06-11T09:30:00Z\">"
            "June 11, 2024</time></p>";
    int section = 0;
    while (out_.size() < target_ * 7 / 10) article_section(section++);
    out_ += "</article>";
    comments();
    out_ += "</main>";
    sidebar();
    out_ += "</div>";
    footer();
    out_ += "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
            "gtag('js',new Date());gtag('config','G-XXXX');</script></div></body></html>\n";
    return out_;
  }

 private:
  std::string word() {
    static const char* WORDS[] = {
        "search",  "engine",   "personal", "network", "garden",  "river",    "library",  "window",
        "history", "science",  "kitchen",  "market",  "winter",  "station",  "journal",  "protocol",
        "mesh",    "archive",  "letters",  "theory",  "village", "compiler", "language", "orbit",
        "harbour", "painting", "music",    "record",  "forest",  "bridge",   "signal",   "pattern"};
    return WORDS[rng_() % (sizeof WORDS / sizeof *WORDS)];
  }
  std::string sentence(int words) {
    std::string s = word();
    s[0] = static_cast<char>(s[0] - 32);
    for (int i = 1; i < words; ++i) s += " " + word();
    return s;
  }
  std::string slug() { return word() + "-" + word() + "-" + std::to_string(rng_() % 100000); }

  void head() {
    out_ = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + sentence(8) + " | The Daily Example</title>"
           "<meta name=\"description\" content=\"" + sentence(24) + ".\">"
           "<meta property=\"og:description\" content=\"" + sentence(16) + ".\">"
           "<meta property=\"og:title\" content=\"" + sentence(8) + "\">"
           "<link rel=\"canonical\" href=\"https://news.example.com/2024/06/" + slug() + "\">"
           "<link rel=\"stylesheet\" href=\"/static/css/main.4f2a9c.css\">";
    out_ += "<style>";
    for (int i = 0; i < 120; ++i) {
      out_ += ".c" + std::to_string(i) + "{margin:0 auto;padding:" + std::to_string(i % 17) +
              "px;color:#333;font:16px/1.5 Georgia,serif}";
    }
    out_ += "</style><script type=\"application/ld+json\">{\"@context\":\"https://schema.org\","
            "\"@type\":\"NewsArticle\",\"headline\":\"" + sentence(8) + "\"}</script>";
    out_ += "<script>";
    for (int i = 0; i < 80; ++i) {
      out_ += "function f" + std::to_string(i) + "(a,b){var el=document.querySelector('.c" +
              std::to_string(i) + "');if(el&&a<b){el.innerHTML='<span>'+a+'</span>';}return a+b;}";
    }
    out_ += "</script></head>";
  }

  void site_header() {
    out_ += "<header class=\"site-header\"><a class=\"logo\" href=\"/\"><img src=\"/static/logo.svg\" "
            "alt=\"The Daily Example\" width=\"180\" height=\"40\"></a><nav class=\"primary\"><ul>";
    for (int i = 0; i < 40; ++i) {
      out_ += "<li class=\"nav-item\"><a href=\"/section/" + word() + "\" data-track=\"nav-" +
              std::to_string(i) + "\">" + sentence(1) + "</a></li>";
    }
    out_ += "</ul></nav><form class=\"search\" action=\"/search\"><input type=\"search\" name=\"q\" "
            "placeholder=\"Search\"><button type=\"submit\">Go</button></form></header>";
  }

  void article_section(int n) {
    out_ += "<h2 id=\"s" + std::to_string(n) + "\">" + sentence(6) + "</h2>";
    for (int p = 0; p < 5; ++p) {
      out_ += "<p>";
      for (int s = 0; s < 5; ++s) {
        out_ += sentence(12 + static_cast<int>(rng_() % 10));
        switch (rng_() % 6) {
          case 0: out_ += ", <a href=\"/2024/05/" + slug() + "\">" + sentence(3) + "</a>"; break;
          case 1: out_ += " <em>" + word() + "</em>"; break;
          case 2: out_ += " <strong>" + word() + " " + word() + "</strong>"; break;
          case 3: out_ += " <a href=\"https://other.example.org/" + slug() + "?ref=news\">" + word() + "</a>"; break;
          default: break;
        }
        out_ += ". ";
      }
      out_ += "</p>\n";
    }
    if (n % 3 == 0) {
      out_ += "<figure class=\"c" + std::to_string(n % 120) + "\"><img src=\"/images/" + slug() +
              ".jpg\" alt=\"" + sentence(5) + "\" loading=\"lazy\" width=\"800\" height=\"450\"><figcaption>" +
              sentence(10) + "</figcaption></figure>";
    }
    if (n % 4 == 1) {
      out_ += "<table class=\"data\"><thead><tr><th>Year</th><th>Name</th><th>Value</th></tr></thead><tbody>";
      for (int r = 0; r < 12; ++r) {
        out_ += "<tr><td>" + std::to_string(1990 + r) + "</td><td>" + word() + "</td><td>" +
                std::to_string(rng_() % 10000) + "</td></tr>";
      }
      out_ += "</tbody></table>";
    }
    if (n % 5 == 2) {
      out_ += "<ul class=\"related\">";
      for (int i = 0; i < 6; ++i) {
        out_ += "<li><a href=\"/2024/04/" + slug() + "\">" + sentence(7) + "</a></li>";
      }
      out_ += "</ul><!-- related links end -->";
    }
  }

  void comments() {
    out_ += "<section class=\"comments\"><h3>Comments</h3>";
    while (out_.size() < target_ * 88 / 100) {
      out_ += "<div class=\"comment\"><div class=\"meta\"><a href=\"/users/" + word() + "\">" + word() +
              "</a> <span class=\"when\">2 hours ago</span></div><div class=\"text\"><p>" + sentence(20) +
              ".</p></div><div class=\"reply\"><div class=\"comment nested\"><p>" + sentence(12) +
              "</p></div></div><a class=\"permalink\" href=\"#c" + std::to_string(rng_() % 9999) +
              "\">link</a></div>";
    }
    out_ += "</section>";
  }

  void sidebar() {
    out_ += "<aside class=\"sidebar\"><h3>Most read</h3><ol>";
    while (out_.size() < target_ * 95 / 100) {
      out_ += "<li><a href=\"/2024/06/" + slug() + "\"><img src=\"/thumbs/" + slug() +
              ".webp\" alt=\"\"> " + sentence(8) + "</a></li>";
    }
    out_ += "</ol></aside>";
  }

  void footer() {
    out_ += "<footer class=\"site-footer\"><nav><ul>";
    while (out_.size() < target_) {
      out_ += "<li><a href=\"/about/" + word() + "\">" + sentence(2) + "</a></li>";
    }
    out_ += "</ul></nav><p>&copy; 2024 The Daily Example. All rights reserved.</p></footer>";
  }

  std::size_t target_;
  std::mt19937 rng_;
  std::string out_;
};

// Median CPU seconds of `runs` calls of `work`.
template <typename Work>
double median_seconds(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double start = cpu_seconds();
    work();
    times.push_back(cpu_seconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 300 * 1024;
  int runs = 30;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      file = arg;
    }
  }
  std::string html;
  if (file.empty()) {
    html = PageWriter(size).build();
  } else {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    html = ss.str();
  }
  const std::string url = "https://news.example.com/2024/06/page";

  moorlet::FetchedPage page = moorlet::extract_page(html, url);  // warm-up, and a sanity check
  std::printf("page: %zu bytes, title %zu chars, body %zu bytes, %zu links, description %zu bytes\n",
              html.size(), page.title.size(), page.body.size(), page.links.size(),
              page.description.size());

  double bare = median_seconds(runs, [&] {
    GumboOutput* output = gumbo_parse(html.c_str());
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  });
  double extract = median_seconds(runs, [&] { moorlet::extract_page(html, url); });
  double mb = static_cast<double>(html.size()) / 1e6;
  std::printf("gumbo bare parse:   %8.2f ms  %7.2f MB/s\n", bare * 1e3, mb / bare);
  std::printf("extract_page:       %8.2f ms  %7.2f MB/s\n", extract * 1e3, mb / extract);
  double ratio = bare / extract;
  std::printf("extraction throughput is %.0f%% of the bare parse (goal >= 60%%): %s\n", ratio * 100,
              ratio >= 0.6 ? "met" : "NOT met");
  return 0;
}
