// Feed checks (see feed_check.h). A check has two halves: the request,
// which holds no database connection and may run on a worker thread, and
// the settling, which records the answer and saves the new items on the
// calling thread.
#include "acquire/feed_check.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "acquire/charset.h"
#include "acquire/clean_url.h"
#include "acquire/fetcher.h"
#include "acquire/page_store.h"
#include "acquire/feed_date.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/timestamp.h"
#include "base/utf8.h"
#include "storage/saved_pages.h"

namespace moorlet {
namespace {

using Clock = std::chrono::system_clock;

// What the site answered to a feed request.
struct FeedAnswer {
  int status = 0;
  std::optional<Feed> feed;
  std::string error;  // the check's result when there is no feed
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::chrono::seconds> wait;  // Retry-After of a 429 or 503
};

std::string header_value(const HttpResponse& response, std::string_view name) {
  return repair_utf8(response.header(name).value_or(""));
}

FeedAnswer request_feed(const FeedSubscription& feed, const Resolver& resolve) {
  std::vector<std::string> headers;
  if (!feed.etag.empty()) headers.push_back("If-None-Match: " + feed.etag);
  if (!feed.http_last_modified.empty()) headers.push_back("If-Modified-Since: " + feed.http_last_modified);
  FeedAnswer answer;
  try {
    FollowedResponse got = get_following_redirects(feed.url, resolve, HttpLimits{}, {}, headers);
    const HttpResponse& r = got.response;
    answer.status = r.status;
    if (r.status == 304) return answer;
    if (r.status == 429 || r.status == 503) {
      answer.wait = retry_after_seconds(r.header("retry-after").value_or(""), unix_seconds(Clock::now()));
      answer.error = "The site asked to wait (" + std::to_string(r.status) + ")";
      return answer;
    }
    if (r.status < 200 || r.status > 299) {
      answer.error = "The site answered " + std::to_string(r.status);
      return answer;
    }
    answer.feed = parse_feed(r.body, got.url);
    // A full answer without validators clears the old ones: sending them
    // back would ask about a version the site no longer names.
    answer.etag = header_value(r, "etag");
    answer.last_modified = header_value(r, "last-modified");
  } catch (const InvalidValue& e) {
    answer.error = e.what();
  } catch (const ConnectionFailure& e) {
    answer.error = e.what();
  }
  return answer;
}

std::string host_of(std::string_view url) { return lower_ascii(split_url(url).netloc); }

// The hosts that asked a run of check_feeds to wait (429 or 503 with
// Retry-After), and until when: their other feeds in the run are not
// requested. Shared by the workers of one run.
class HostWaits {
 public:
  // The seconds still to wait for `host`, if it asked.
  std::optional<std::chrono::seconds> remaining(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = until_.find(host);
    if (found == until_.end()) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::seconds>(found->second - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    return left;
  }
  void wait(const std::string& host, std::chrono::seconds wait) {
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point until = Clock::now() + wait;
    auto [at, added] = until_.emplace(host, until);
    if (!added) at->second = std::max(at->second, until);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> until_;
};


// The next check after one at `now`: the feed's interval on, and no earlier
// than a wait the site asked for. "" for a feed checked only by hand.
std::string next_check_after(const FeedSubscription& feed, Clock::time_point now,
                             std::optional<std::chrono::seconds> wait) {
  std::optional<std::chrono::seconds> interval = feed_interval(feed.check_interval);
  if (!interval) return "";
  std::chrono::seconds delay = std::max(*interval, wait.value_or(std::chrono::seconds(0)));
  return local_timestamp(now + delay);
}

// An item to save, and what became of it.
struct Pending {
  const FeedItem* item;
  std::string url;        // canonical
  GivenFetch fetched{};   // filled by the worker
};

class ItemSaver {
 public:
  ItemSaver(const FeedSubscription& feed, const FeedCheckSetup& setup, FeedCheckResult& result)
      : feed_(feed), setup_(setup), result_(result), seen_(local_timestamp()) {}

  void run(const Feed& parsed, bool first_check) {
    std::vector<const FeedItem*> fresh = new_items(parsed);
    if (first_check) keep_newest(fresh);
    std::vector<Pending> pending;
    std::unordered_set<std::string> pending_urls;
    for (const FeedItem* item : fresh) {
      if (!feed_.save_items) {
        record(*item, ITEM_SKIPPED, "Saving is off for this feed");
      } else if (item->link.empty()) {
        record(*item, ITEM_SKIPPED, "The item has no web address");
      } else {
        std::string url;
        try {
          url = clean_url(item->link);
        } catch (const InvalidValue& e) {
          record(*item, ITEM_FAILED, e.what());
          continue;
        }
        if (already_saved(*item, url)) continue;
        if (!pending_urls.insert(url).second) {
          // Two items of one feed that lead to one page: it is saved once.
          record(*item, ITEM_KNOWN, "The same page as another item");
          continue;
        }
        pending.push_back({item, std::move(url)});
      }
    }
    fetch_and_store(pending);
  }

 private:
  std::vector<const FeedItem*> new_items(const Feed& parsed) {
    std::vector<std::string> keys;
    keys.reserve(parsed.items.size());
    for (const FeedItem& item : parsed.items) keys.push_back(item.id);
    std::unordered_set<std::string> settled;
    {
      PooledConnection db = get_db();
      for (std::string& key : settled_feed_items(*db, feed_.id, keys)) settled.insert(std::move(key));
    }
    std::vector<const FeedItem*> fresh;
    for (const FeedItem& item : parsed.items) {
      if (!settled.contains(item.id)) fresh.push_back(&item);
    }
    return fresh;
  }

  // Keeps the newest first_check_items of `fresh` and records the others as
  // skipped. Newest by date when every item has one; else the feed's own
  // order, which lists the newest first by convention.
  void keep_newest(std::vector<const FeedItem*>& fresh) {
    bool dated = std::all_of(fresh.begin(), fresh.end(), [](const FeedItem* i) { return i->published.has_value(); });
    if (dated) {
      std::stable_sort(fresh.begin(), fresh.end(),
                       [](const FeedItem* a, const FeedItem* b) { return *a->published > *b->published; });
    }
    if (fresh.size() <= setup_.first_check_items) return;
    std::string reason = "Older than the newest " + std::to_string(setup_.first_check_items) +
                         " items of the first check";
    PooledConnection db = get_db();
    for (std::size_t i = setup_.first_check_items; i < fresh.size(); ++i) {
      record_feed_item(*db, feed_.id, {fresh[i]->id, "", std::string(ITEM_SKIPPED), reason}, seen_);
      ++result_.skipped;
    }
    db->commit();
    fresh.resize(setup_.first_check_items);
  }

  // An item whose page is saved: it only gains the feed's tags.
  bool already_saved(const FeedItem& item, const std::string& url) {
    {
      PooledConnection db = get_db();
      if (!page_id_of(url, *db)) return false;
    }
    PageToStore tags_only;
    tags_only.url = url;
    tags_only.title = item.title.empty() ? url : item.title;  // should it have gone meanwhile
    tags_only.source = PageSource::NO_TEXT;
    store(item, as_feed_page(std::move(tags_only)), ITEM_KNOWN, "Saved already");
    ++result_.known;
    return true;
  }

  // Records an item that saves no page.
  void record(const FeedItem& item, std::string_view outcome, std::string_view reason) {
    store(item, std::nullopt, outcome, reason);
    if (outcome == ITEM_SKIPPED) ++result_.skipped;
    if (outcome == ITEM_FAILED) ++result_.failed;
    if (outcome == ITEM_KNOWN) ++result_.known;
  }

  void fetch_and_store(std::vector<Pending>& pending) {
    ParallelTasks tasks;
    tasks.host_of = [&](std::size_t i) { return host_of(pending[i].url); };
    tasks.work = [&](std::size_t i) {
      pending[i].fetched = fetch_as_given(setup_.fetch, pending[i].url, pending[i].item->link);
    };
    tasks.settle = [&](std::size_t i, const std::exception_ptr& error) {
      settle(pending[i], error);
      pending[i].fetched = {};  // the page is stored: its text need not wait for the rest
    };
    tasks.cancelled = setup_.cancelled;
    run_in_parallel(pending.size(), tasks, setup_.limits);
  }

  // The page as a check stores it: with the feed's tags added to a page's
  // own, and a page saved under the address meanwhile left as it is but
  // for them.
  PageToStore as_feed_page(PageToStore page) const {
    page.tags = feed_.tags;
    page.tag_use = TagUse::ADD;
    page.when_saved = WhenSaved::KEEP;
    return page;
  }

  // Writes `page` (nothing when empty) and the item's record in one
  // transaction, then embeds the page.
  void store(const FeedItem& item, const std::optional<PageToStore>& page, std::string_view outcome,
             std::string_view reason) {
    PooledConnection db = get_db();
    std::optional<StoredRow> stored;
    if (page) stored = write_page(*page, *db);
    record_feed_item(*db, feed_.id, {item.id, page ? page->url : "", std::string(outcome), std::string(reason)},
                     seen_);
    db->commit();
    if (stored) embed_stored_page(*page, *stored, *db);
  }

  void settle(Pending& p, const std::exception_ptr& error) {
    std::string problem;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        problem = e.what();
      }
    } else if (trim_white_space(p.fetched.page.body).empty()) {
      problem = "The page has no text";
    }
    if (problem.empty()) {
      store(*p.item, as_feed_page(page_to_store(p.url, std::move(p.fetched.page))), ITEM_SAVED, "");
      ++result_.saved;
      return;
    }
    std::string text = item_text(*p.item);
    if (text.empty()) {
      record(*p.item, ITEM_FAILED, problem);
      return;
    }
    // The item's own text, read from its site's feed, stands for the page.
    FetchedPage own;
    own.title = p.item->title.empty() ? p.url : p.item->title;
    own.body = std::move(text);
    if (!trim_white_space(p.item->content.value).empty()) {
      const ItemText& s = p.item->summary;
      own.description = s.markup ? markup_text(s.value) : std::string(trim_white_space(s.value));
    }
    store(*p.item, as_feed_page(page_to_store(p.url, std::move(own))), ITEM_FROM_FEED,
          "Saved from the feed: " + problem);
    ++result_.from_feed;
  }

  const FeedSubscription& feed_;
  const FeedCheckSetup& setup_;
  FeedCheckResult& result_;
  std::string seen_;
};

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string result_text(const FeedCheckResult& r) {
  int64_t saved = r.saved + r.from_feed;
  std::string text = saved == 0 ? "No new items" : plural(saved, "new item saved", "new items saved");
  std::vector<std::string> notes;
  if (r.from_feed > 0) notes.push_back(std::to_string(r.from_feed) + " from the feed's own text");
  if (r.known > 0) notes.push_back(plural(r.known, "saved already", "saved already"));
  if (r.skipped > 0) notes.push_back(plural(r.skipped, "skipped", "skipped"));
  if (r.failed > 0) notes.push_back(plural(r.failed, "failed", "failed"));
  for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : ", ") + notes[i];
  if (!notes.empty()) text += ")";
  return text;
}

FeedCheckResult settle_answer(const FeedSubscription& feed, FeedAnswer answer, const FeedCheckSetup& setup) {
  Clock::time_point now = Clock::now();
  FeedCheckResult result;
  FeedCheckRecord record;
  record.checked = local_timestamp(now);
  record.next_check = next_check_after(feed, now, answer.wait);
  if (answer.status == 304) {
    result.not_modified = true;
    result.result = "Not modified";
  } else if (!answer.feed) {
    result.unread = true;
    result.result = answer.error;
    if (answer.wait) result.result += "; next check after " + local_timestamp(now + *answer.wait);
  } else {
    // The first reading of the feed, not its first check: one that failed
    // (the site was down) read nothing, and the archive must not flood in
    // at the next.
    bool first_reading = false;
    {
      PooledConnection db = get_db();
      first_reading = !feed_has_items(*db, feed.id);
    }
    ItemSaver(feed, setup, result).run(*answer.feed, first_reading);
    result.result = result_text(result);
    record.etag = answer.etag;
    record.http_last_modified = answer.last_modified;
    record.site = answer.feed->site;
    record.feed_title = answer.feed->title;
    record.items_saved = result.saved + result.from_feed;
  }
  record.result = result.result;
  PooledConnection db = get_db();
  record_feed_check(*db, feed.id, record);
  db->commit();
  return result;
}

FeedSubscription load_or_throw(int64_t feed_id) {
  PooledConnection db = get_db();
  std::optional<FeedSubscription> feed = load_feed(*db, feed_id);
  if (!feed) throw InvalidValue("No such feed: " + std::to_string(feed_id));
  return *feed;
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value, int64_t now) {
  value = trim_white_space(value);
  if (value.empty()) return std::nullopt;
  int64_t seconds = 0;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (value.size() > 9) return MAX_RETRY_AFTER;
    for (char c : value) seconds = seconds * 10 + (c - '0');
  } else if (std::optional<int64_t> when = parse_feed_date(value)) {
    seconds = std::max<int64_t>(0, *when - now);
  } else {
    return std::nullopt;
  }
  return std::min(std::chrono::seconds(seconds), std::chrono::duration_cast<std::chrono::seconds>(MAX_RETRY_AFTER));
}

FeedCheckResult check_feed(int64_t feed_id, const FeedCheckSetup& setup) {
  FeedSubscription feed = load_or_throw(feed_id);
  return settle_answer(feed, request_feed(feed, setup.resolve), setup);
}

void check_feeds(std::span<const int64_t> ids, const FeedCheckSetup& setup,
                 const std::function<void(std::size_t, const FeedCheckResult&)>& on_done) {
  std::vector<std::optional<FeedSubscription>> feeds(ids.size());
  {
    PooledConnection db = get_db();
    for (std::size_t i = 0; i < ids.size(); ++i) feeds[i] = load_feed(*db, ids[i]);
  }
  std::vector<FeedAnswer> answers(ids.size());
  ParallelTasks tasks;
  tasks.host_of = [&](std::size_t i) { return feeds[i] ? host_of(feeds[i]->url) : std::string(); };
  HostWaits waits;
  tasks.work = [&](std::size_t i) {
    if (!feeds[i]) return;
    const std::string host = host_of(feeds[i]->url);
    if (std::optional<std::chrono::seconds> left = waits.remaining(host)) {
      answers[i].error = "Not requested: the site asked to wait";
      answers[i].wait = left;
      return;
    }
    answers[i] = request_feed(*feeds[i], setup.resolve);
    if (answers[i].wait) waits.wait(host, *answers[i].wait);
  };
  tasks.settle = [&](std::size_t i, const std::exception_ptr& error) {
    if (!feeds[i]) return;
    FeedCheckResult result;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        result.unread = true;
        result.result = e.what();
      }
    } else {
      result = settle_answer(*feeds[i], std::move(answers[i]), setup);
    }
    answers[i] = {};
    on_done(i, result);
  };
  tasks.cancelled = setup.cancelled;
  run_in_parallel(ids.size(), tasks, setup.limits);
}

FeedProbe probe_feed_address(std::string_view url, const Resolver& resolve) {
  FollowedResponse got = get_following_redirects(url, resolve, HttpLimits{});
  const HttpResponse& r = got.response;
  if (r.status >= 400 && r.status <= 599) {
    throw HttpError(r.status, std::to_string(r.status) + " for url: " + got.url);
  }
  FeedProbe probe;
  probe.url = got.url;
  try {
    probe.feed = parse_feed(r.body, got.url);
    return probe;
  } catch (const InvalidValue& not_feed) {
    std::string content_type = lower_ascii(r.header("content-type").value_or(""));
    std::string_view start = trim_white_space(std::string_view(r.body).substr(0, 512));
    bool html = content_type.find("html") != std::string::npos || lower_ascii(start).starts_with("<!doctype html") ||
                lower_ascii(start).starts_with("<html");
    if (!html) throw;
  }
  probe.links = find_feed_links(decode_body(r.body, r.header("content-type").value_or("")), got.url);
  return probe;
}

}  // namespace moorlet
