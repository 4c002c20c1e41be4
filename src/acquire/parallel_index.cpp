// Parallel indexing (see parallel_index.h): the fetch half of index_entry on
// run_in_parallel's workers, the store half on the calling thread in entry
// order. Workers never touch the database, so the store order, the
// transactions and the callbacks are exactly those of a loop over index_entry.
#include "acquire/parallel_index.h"

#include <optional>
#include <utility>
#include <vector>

#include "acquire/clean_url.h"
#include "acquire/fetched_page.h"
#include "acquire/indexer.h"
#include "acquire/url.h"

namespace moorlet {

void index_urls(const PageFetch& fetch, std::span<const IndexEntry> entries, const IndexDone& on_done,
                const std::function<bool()>& cancelled, ParallelLimits limits) {
  if (entries.empty()) return;
  // Per entry: its canonical URL (set by host_of on this thread before its
  // fetch starts) and the fetched page (set by the worker, taken when stored).
  std::vector<std::string> urls(entries.size());
  std::vector<std::optional<FetchedPage>> pages(entries.size());
  ParallelTasks tasks;
  // An entry whose URL has no canonical form settles at once, as index_entry
  // would have failed before fetching.
  tasks.host_of = [&](std::size_t i) {
    urls[i] = clean_url(entries[i].url);
    return split_host_port(split_url(urls[i]).netloc, urls[i]).host;
  };
  tasks.work = [&](std::size_t i) {
    const IndexEntry& entry = entries[i];
    pages[i] = fetch_as_given(fetch, urls[i], entry.given.empty() ? entry.url : entry.given).page;
  };
  tasks.settle = [&](std::size_t i, const std::exception_ptr& error) {
    IndexOutcome outcome;
    outcome.error = error;
    if (!outcome.error) {
      try {
        outcome.without_text = pages[i]->without_text;
        outcome.title = store_fetched_entry(urls[i], std::move(*pages[i]), entries[i]);
      } catch (...) {
        outcome.error = std::current_exception();
      }
    }
    pages[i].reset();  // the page is stored; let it go before the next one
    on_done(i, outcome);
  };
  tasks.cancelled = cancelled;
  run_in_parallel(entries.size(), tasks, limits);
}

}  // namespace moorlet
