// Importing chosen sites. Every URL is saved through the indexer, so a
// friend's entry gets exactly the checks and the fetch of a URL the user
// typed; several are fetched at once (parallel_index.h) and stored in list
// order, each with its tags in the transaction that stores it. One URL's failure
// is counted and the rest go on. The friend's tags are applied only to a
// page stored under the very URL the friend listed: a page the indexer
// stores under another canonical form keeps no tags rather than getting
// them by guess.
#include "web/subscriptions/subscription_pick.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "acquire/clean_url.h"
#include "acquire/parallel_index.h"
#include "base/errors.h"
#include "base/escape.h"
#include "mesh/subscription_sync.h"
#include "storage/database.h"
#include "web/kit/responses.h"
#include "web/kit/without_text_note.h"
#include "web/subscriptions/subscription_indexed.h"
#include "web/subscriptions/subscriptions_page.h"

namespace moorlet {

namespace {

// The subscription id of the form; nothing when it is no whole number, in
// which case no stored remote page belongs to it.
std::optional<int64_t> read_id(const std::string& text) {
  int64_t id = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, id);
  if (error != std::errc() || stop != end) return std::nullopt;
  return id;
}

// True when the indexer stores `url` under that very text (its canonical
// form is itself).
bool stored_as_listed(const std::string& url) {
  try {
    return clean_url(url) == url;
  } catch (const InvalidValue&) {
    return false;  // not stored at all: index_urls reports its error
  }
}

}  // namespace

Response handle_subscription_pick(const WebContext& context, const FormValues& body) {
  const std::optional<int64_t> sub_id = read_id(body.first_or("sub_id"));
  const bool import_all = body.contains("import_all");

  std::vector<StoredRemotePage> stored;
  std::vector<std::string> to_import;
  {
    PooledConnection db = get_db();
    if (sub_id) stored = stored_remote_pages(*sub_id, INT64_MAX, *db);
    if (import_all) {
      std::vector<std::string> urls;
      urls.reserve(stored.size());
      for (const StoredRemotePage& page : stored) urls.push_back(page.url);
      const std::unordered_set<std::string> indexed = already_indexed(urls, *db);
      for (std::string& url : urls) {
        if (!indexed.contains(url)) to_import.push_back(std::move(url));
      }
    }
  }
  if (!import_all) to_import = body.all("urls");
  if (to_import.empty()) return handle_subscriptions("No sites selected.");

  std::unordered_map<std::string, std::string> friend_tags;
  for (StoredRemotePage& page : stored) friend_tags.emplace(page.url, std::move(page.tags));

  std::vector<IndexEntry> entries;
  entries.reserve(to_import.size());
  for (std::string& url : to_import) {
    auto tags = friend_tags.find(url);
    std::string given_tags = tags != friend_tags.end() && stored_as_listed(url) ? tags->second : "";
    entries.push_back({std::move(url), "", "", "", std::move(given_tags)});
  }

  // An address the guard refuses, a site that is down, a failed write: the
  // user sees the count and can try that site again by hand.
  int imported = 0, errors = 0;
  WithoutTextNote without_text;
  index_urls(context.page_fetch, entries, [&](size_t i, const IndexOutcome& outcome) {
    if (outcome.error) {
      ++errors;
    } else {
      ++imported;
      if (!outcome.without_text.empty()) without_text.add(entries[i].url, outcome.without_text);
    }
  });
  return handle_subscriptions("Imported " + esc(imported) + " page(s). " + esc(errors) + " error(s)." +
                              without_text.html());
}

}  // namespace moorlet
