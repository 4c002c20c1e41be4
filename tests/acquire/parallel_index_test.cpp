// Saving a list of pages with several fetches at once. Most tests give the
// indexer a stand-in fetch that sleeps as told per URL and counts, with
// atomics, how many fetches run at once overall and per host; the last ones
// go through the real fetcher and its address guard in the namespace lab.
#include "acquire/parallel_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acquire/fetch_lab.h"
#include "acquire/indexer.h"
#include "base/errors.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "support/temp_database.h"

namespace moorlet::testing {
namespace {

using std::chrono::milliseconds;

constexpr int HOSTS = 10;

// The page entry `i` on host `h` stands for; canonical already.
std::string site_url(int h, size_t i) {
  return "https://h" + std::to_string(h) + ".example/" + std::to_string(i);
}

// What the stand-in fetch does for one canonical URL.
struct Script {
  milliseconds delay{0};
  bool fail = false;
};

class ParallelIndex : public ::testing::Test {
 protected:
  void SetUp() override { set_setting("semantic_search", "0"); }

  // Adds an entry on host `h` whose fetch takes `delay`, failing when told.
  void add(int h, milliseconds delay, bool fail = false, std::string note = "") {
    const std::string url = site_url(h, entries_.size());
    scripts_[url] = {delay, fail};
    entries_.push_back({url, std::move(note), ""});
  }

  // Runs index_urls over entries_ and gives the outcomes in the order
  // on_done saw them, checking on the way that it is called on this thread
  // and only once the entry's page (when saved) is in the database.
  std::vector<std::pair<size_t, IndexOutcome>> run(ParallelLimits limits = {},
                                                   const std::function<bool()>& cancelled = {}) {
    std::vector<std::pair<size_t, IndexOutcome>> seen;
    const std::thread::id caller = std::this_thread::get_id();
    index_urls(
        fetch_, entries_,
        [&](size_t i, const IndexOutcome& outcome) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(stored(entries_[i].url), !outcome.error) << i;
          ++settled_;
          seen.emplace_back(i, outcome);
        },
        cancelled, limits);
    return seen;
  }

  static bool stored(const std::string& url) {
    PooledConnection db = get_db();
    Statement select = db->prepare("SELECT count(*) FROM pages WHERE url = ?");
    select.bind(1, url);
    select.step();
    return select.integer(0) == 1;
  }

  static std::vector<std::string> column(const std::string& sql) {
    PooledConnection db = get_db();
    Statement select = db->prepare(sql);
    std::vector<std::string> values;
    while (select.step()) values.push_back(select.text(0));
    return values;
  }

  static int host_of(std::string_view url) { return url[9] - '0'; }  // "https://hN..."

  TempDatabase db_;
  std::vector<IndexEntry> entries_;
  std::map<std::string, Script, std::less<>> scripts_;  // read-only while fetching
  std::atomic<int> settled_{0};

  // What the stand-in saw. Fetches run on the workers, so every count is an
  // atomic and the list of started URLs has its own lock.
  std::atomic<int> running_{0}, most_running_{0};
  std::array<std::atomic<int>, HOSTS> host_running_{}, most_host_running_{};
  std::atomic<int> most_ahead_{0};  // entry index fetched minus entries settled
  std::mutex log_mutex_;
  std::vector<std::string> started_, ended_;

  static void raise_to(std::atomic<int>& most, int value) {
    int seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
  }

  PageFetch fetch_{[this](std::string_view url) -> FetchedPage {
    const Script& script = scripts_.at(std::string(url));
    const int h = host_of(url);
    raise_to(most_running_, ++running_);
    raise_to(most_host_running_[h], ++host_running_[h]);
    raise_to(most_ahead_, std::stoi(std::string(url.substr(url.rfind('/') + 1))) - settled_);
    {
      std::lock_guard<std::mutex> lock(log_mutex_);
      started_.emplace_back(url);
    }
    std::this_thread::sleep_for(script.delay);
    {
      std::lock_guard<std::mutex> lock(log_mutex_);
      ended_.emplace_back(url);
    }
    --host_running_[h];
    --running_;
    if (script.fail) throw ConnectionFailure("Connection refused");
    return {"Title " + std::string(url), "body", {{std::string(url) + "/next", "next"}}, ""};
  }};
};

// Later entries finish first (each entry is quicker than the one before),
// yet pages are stored, and reported, strictly in entry order, each with its
// note, title and links.
TEST_F(ParallelIndex, StoresInEntryOrderWhenFetchesEndOutOfOrder) {
  for (int i = 0; i < 12; ++i) add(i % 4, milliseconds(130 - 10 * i), false, "note " + std::to_string(i));
  const auto seen = run();

  ASSERT_EQ(seen.size(), 12u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, i);
    EXPECT_FALSE(seen[i].second.error);
    EXPECT_EQ(seen[i].second.title, "Title " + entries_[i].url);
  }
  std::vector<std::string> expected;
  for (const IndexEntry& e : entries_) expected.push_back(e.url + "|" + e.note + "|" + e.url + "/next");
  EXPECT_EQ(column("SELECT p.url || '|' || p.note || '|' || l.url FROM pages p "
                   "JOIN links l ON l.page_id = p.id ORDER BY p.id"),
            expected);
  EXPECT_NE(ended_, started_) << "the fetches should have ended out of order";
}

// Never more than in_flight fetches at once, nor more than per_host to one
// host, nor fetching further ahead of the store point than the window.
TEST_F(ParallelIndex, StaysWithinItsLimits) {
  struct Case {
    ParallelLimits limits;
    int hosts;
    int most, most_per_host;  // the caps the counts must respect
  };
  const Case cases[] = {
      {{}, HOSTS, 8, 2},
      {{}, 1, 2, 2},
      {{4, 3}, HOSTS, 4, 3},
      {{1, 2}, HOSTS, 1, 1},
      {{0, 0}, HOSTS, 1, 1},  // zero limits count as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limits.in_flight) + " in flight, " +
                 std::to_string(c.limits.per_host) + " per host, " + std::to_string(c.hosts) +
                 " host(s)");
    entries_.clear();
    scripts_.clear();
    settled_ = 0;
    for (auto& n : most_host_running_) n = 0;
    most_running_ = 0;
    most_ahead_ = 0;
    // A slow first entry holds the store point while the rest could race on.
    add(0, milliseconds(150));
    for (int i = 1; i < 40; ++i) add(i % c.hosts, milliseconds(c.limits.in_flight == 8 ? 15 : 3));
    const auto seen = run(c.limits);
    EXPECT_EQ(seen.size(), 40u);
    for (const auto& [i, outcome] : seen) EXPECT_FALSE(outcome.error) << i;
    EXPECT_LE(most_running_, c.most);
    if (c.most > 1) {
      EXPECT_GT(most_running_, 1) << "nothing ran in parallel";
    }
    for (int h = 0; h < HOSTS; ++h) EXPECT_LE(most_host_running_[h], c.most_per_host) << h;
    const int in_flight = static_cast<int>(std::max<size_t>(c.limits.in_flight, 1));
    EXPECT_LE(most_ahead_, 2 * in_flight);
  }
}

// A failed fetch, an address with no canonical form and a failed store each
// cost only their own entry, reported at its place with index_url's error.
TEST_F(ParallelIndex, ErrorsStayInTheirPlaces) {
  add(0, milliseconds(40));
  add(1, milliseconds(0), /*fail=*/true);
  entries_.push_back({"https://h2.example:99999/", "", ""});  // no such port
  add(3, milliseconds(10));
  add(4, milliseconds(60), /*fail=*/true);
  add(5, milliseconds(0));
  const auto seen = run();

  ASSERT_EQ(seen.size(), 6u);
  std::vector<std::string> outcomes;
  for (const auto& [i, outcome] : seen) {
    std::string text = std::to_string(i) + ":";
    try {
      if (outcome.error) std::rethrow_exception(outcome.error);
      text += outcome.title.empty() ? "no title" : "saved";
    } catch (const ConnectionFailure& e) {
      text += std::string("ConnectionFailure ") + e.what();
    } catch (const InvalidValue&) {
      text += "InvalidValue";
    }
    outcomes.push_back(text);
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"0:saved", "1:ConnectionFailure Connection refused",
                                                "2:InvalidValue", "3:saved",
                                                "4:ConnectionFailure Connection refused",
                                                "5:saved"}));
  EXPECT_EQ(column("SELECT url FROM pages ORDER BY id"),
            (std::vector<std::string>{entries_[0].url, entries_[3].url, entries_[5].url}));
}

// Once cancelled() says so, no new fetch starts; the fetches under way end
// and are stored and reported in order, and nothing else is.
TEST_F(ParallelIndex, CancelStopsNewFetches) {
  for (int i = 0; i < 30; ++i) add(i % 5, milliseconds(20));
  const auto seen = run({4, 2}, [&] { return settled_ >= 3; });

  std::vector<std::string> reported;
  for (const auto& [i, outcome] : seen) {
    EXPECT_FALSE(outcome.error);
    reported.push_back(entries_[i].url);
  }
  for (size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1].first, seen[k].first);
  std::vector<std::string> started;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    started = started_;
  }
  std::sort(started.begin(), started.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(a.rfind('/') + 1)) < std::stoi(b.substr(b.rfind('/') + 1));
  });
  EXPECT_EQ(reported, started);  // every fetch that started was stored and reported
  EXPECT_GE(seen.size(), 3u);
  EXPECT_LE(seen.size(), 3u + 2 * 4) << "fetching went on after the cancel";
  EXPECT_EQ(column("SELECT url FROM pages ORDER BY id"), started);

  // Cancelled from the start: nothing is fetched or reported.
  started_.clear();
  EXPECT_TRUE(run({}, [] { return true; }).empty());
  EXPECT_TRUE(started_.empty());
}

// The store half runs on whatever thread calls it: several threads saving
// pages at once, some the same pages, all succeed with one row per URL.
TEST_F(ParallelIndex, ConcurrentSavesAreSafe) {
  for (int i = 0; i < 20; ++i) add(i % HOSTS, milliseconds(0));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = t % 2; i < entries_.size(); i += 2) {
          try {
            index_url(fetch_, entries_[i].url, "thread " + std::to_string(t));
          } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
          }
        }
      }
    });
  }
  // And one list import beside them.
  index_urls(fetch_, entries_, [&](size_t, const IndexOutcome& outcome) {
    if (outcome.error) ++failures;
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(column("SELECT count(*) FROM pages"), std::vector<std::string>{"20"});
  EXPECT_EQ(column("SELECT count(*) FROM links"), std::vector<std::string>{"20"});
}

// Through the real fetcher: the parallel fetches run in the test's network
// namespace and each passes the address guard, at the start and after a
// redirect, exactly as a single fetch does.
class ParallelIndexLab : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sites_ = SiteLab::open(why);
    if (!sites_) GTEST_SKIP() << why;
    set_setting("semantic_search", "0");
  }

  TempDatabase db_;
  std::unique_ptr<SiteLab> sites_;
};

TEST_F(ParallelIndexLab, EveryFetchIsGuarded) {
  const auto page = [](const std::string& title) {
    return [title](const FixtureRequest&) {
      return http_reply("200 OK", html_page(title, "", "<p>text</p>"), {"Content-Type: text/html"});
    };
  };
  sites_->serve({
      {std::string(SITE_A) + " /a", page("A")},
      {std::string(SITE_A) + " /to-private",
       [](const FixtureRequest&) { return redirect_reply(302, "http://10.1.2.3/"); }},
      {std::string(SITE_B) + " /b", page("B")},
      {std::string(SITE_A) + " /c", page("C")},
  });
  const std::vector<IndexEntry> entries = {
      {"https://example.com/a", "", ""},
      {"https://example.com/to-private", "", ""},
      {"https://10.0.0.7/x", "", ""},
      {"https://other.example/b", "", ""},
      {"https://example.com/missing", "", ""},
      {"https://example.com/c", "", ""},
  };
  std::vector<std::string> outcomes;
  index_urls(lab_fetch, entries, [&](size_t i, const IndexOutcome& outcome) {
    std::string text = std::to_string(i) + ":";
    try {
      if (outcome.error) std::rethrow_exception(outcome.error);
      text += outcome.title;
    } catch (const InvalidValue& e) {
      text += e.what();
    } catch (const HttpError&) {
      text += "HttpError";
    }
    outcomes.push_back(text);
  });
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "0:A", "1:URL resolves to blocked address: 10.1.2.3",
                          "2:URL resolves to blocked address: 10.0.0.7", "3:B", "4:HttpError",
                          "5:C"}));
}

}  // namespace
}  // namespace moorlet::testing
