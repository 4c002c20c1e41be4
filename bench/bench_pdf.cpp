// PDF text: Moorlet's reader (the moorlet-pdftext child with its limits,
// started and read back as the fetcher does) against poppler-utils'
// pdftotext over the same files, side by side in one run, and how often
// three rare words of a document's first page find it in the top ten:
// through Moorlet's own store and keyword ranking, and in a bare FTS5 table
// of pdftotext's text.
//
//   bench_pdf [--dir /usr/share/doc] [--rounds 3] [--helper PATH]
//
// Takes every *.pdf and *.pdf.gz under the folder (the PDFs Debian's
// documentation packages install; scripts/setup.sh installs a few dozen),
// each distinct file once. Needs pdftotext on PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "local_pdfs.h"

#include "acquire/documents.h"
#include "acquire/indexer.h"
#include "acquire/pdf_text.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"
#include "web/search/search_query.h"
#include "web/search/search_ranking.h"

namespace {

using namespace moorlet;
using namespace moorlet::bench;
using Clock = std::chrono::steady_clock;

struct Document {
  std::string path;
  std::string bytes;
  int fd = -1;
};

std::vector<Document> find_documents(const std::string& dir) {
  std::vector<Document> docs;
  for (LocalPdf& pdf : distinct_local_pdfs(dir)) {
    Document d{std::move(pdf.path), std::move(pdf.bytes), memfd_create("doc", 0)};
    if (write(d.fd, d.bytes.data(), d.bytes.size()) != static_cast<ssize_t>(d.bytes.size())) continue;
    docs.push_back(std::move(d));
  }
  return docs;
}

// pdftotext's text of the document in `fd`, read from its standard output.
std::string pdftotext(int fd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return "";
  lseek(fd, 0, SEEK_SET);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("pdftotext"), const_cast<char*>("-q"), const_cast<char*>("-"),
                  const_cast<char*>("-"), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "pdftotext", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  std::string out;
  if (rc == 0) {
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
  }
  close(ends[0]);
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Words of at least five letters, lower-cased.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      word.push_back(static_cast<char>(c | 0x20));
    } else {
      if (word.size() >= 5) words.push_back(word);
      word.clear();
    }
  }
  if (word.size() >= 5) words.push_back(word);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/usr/share/doc";
  int rounds = 3;
  std::string helper = std::string(MOORLET_BINARY_DIR) + "/src/app/moorlet-pdftext";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (flag == "--helper") helper = argv[i + 1];
  }
  std::vector<Document> docs = find_documents(dir);
  std::size_t total_bytes = 0;
  for (const Document& d : docs) total_bytes += d.bytes.size();
  std::printf("%zu distinct PDFs, %.1f MB\n", docs.size(), total_bytes / 1e6);
  const PdfReader reader{helper, {}};

  // Side by side: each file read by both, who goes first alternating.
  std::vector<double> ours(docs.size()), theirs(docs.size());
  std::vector<std::string> their_text(docs.size());
  std::vector<FetchedPage> our_pages(docs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool mine = (turn == 0) == ((round + static_cast<int>(i)) % 2 == 0);
        const auto start = Clock::now();
        if (mine) {
          our_pages[i] = read_pdf_document(reader, docs[i].fd, "https://docs.example" + docs[i].path);
          ours[i] += seconds_since(start);
        } else {
          their_text[i] = pdftotext(docs[i].fd);
          theirs[i] += seconds_since(start);
        }
      }
    }
  }
  double our_total = 0, their_total = 0;
  int unread = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    our_total += ours[i];
    their_total += theirs[i];
    if (!our_pages[i].without_text.empty()) ++unread;
  }
  std::printf("moorlet-pdftext: %.2f s per round, %.1f MB/s; pdftotext: %.2f s, %.1f MB/s; ratio %.2fx; %d unread\n",
              our_total / rounds, total_bytes * rounds / our_total / 1e6, their_total / rounds,
              total_bytes * rounds / their_total / 1e6, their_total / our_total, unread);

  // Top ten: three of a first page's words that the fewest documents hold.
  std::map<std::string, int> document_frequency;
  for (const std::string& text : their_text) {
    std::set<std::string> distinct;
    for (std::string& w : words_of(text)) distinct.insert(std::move(w));
    for (const std::string& w : distinct) ++document_frequency[w];
  }
  testing::TempDatabase database;
  set_setting("semantic_search", "0");
  for (std::size_t i = 0; i < docs.size(); ++i) {
    store_fetched_page("https://docs.example" + docs[i].path, our_pages[i]);
  }
  PooledConnection db = get_db();
  db->exec("CREATE VIRTUAL TABLE bare USING fts5(body)");
  Statement insert = db->prepare("INSERT INTO bare (rowid, body) VALUES (?, ?)");
  for (std::size_t i = 0; i < docs.size(); ++i) insert.bind_all(static_cast<int64_t>(i + 1), their_text[i]).run();
  db->commit();
  int queries = 0, our_hits = 0, their_hits = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string first_page = their_text[i].substr(0, their_text[i].find('\f'));
    std::vector<std::string> words = words_of(first_page);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::stable_sort(words.begin(), words.end(),
                     [&](const std::string& a, const std::string& b) { return document_frequency[a] < document_frequency[b]; });
    if (words.size() < 3) continue;
    const std::string query = words[0] + " " + words[1] + " " + words[2];
    ++queries;
    const std::vector<int64_t> ranked = keyword_ranking(parse_search_query(query), *db);
    const std::string url = "https://docs.example" + docs[i].path;
    Statement id = db->prepare("SELECT id FROM pages WHERE url = ?");
    id.bind(1, url);
    id.step();
    const int64_t page_id = id.integer(0);
    auto top = ranked.begin() + std::min<std::ptrdiff_t>(10, static_cast<std::ptrdiff_t>(ranked.size()));
    if (std::find(ranked.begin(), top, page_id) != top) ++our_hits;
    Statement bare = db->prepare("SELECT rowid FROM bare WHERE bare MATCH ? ORDER BY rank LIMIT 10");
    bare.bind(1, "\"" + words[0] + "\" \"" + words[1] + "\" \"" + words[2] + "\"");
    while (bare.step()) {
      if (bare.integer(0) == static_cast<int64_t>(i + 1)) ++their_hits;
    }
  }
  std::printf("top ten for three rare first-page words: moorlet %d of %d, pdftotext in bare FTS5 %d of %d\n",
              our_hits, queries, their_hits, queries);
  return 0;
}
