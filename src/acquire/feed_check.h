// Checking subscribed feeds (storage/feeds.h) and saving their new items.
//
// A check requests the feed politely: with If-None-Match and
// If-Modified-Since from the last full answer, so an unchanged feed costs
// the site a 304 and no body; a 429 or 503 answer moves the next check to
// no earlier than its Retry-After. A feed that gives items has each item
// not seen before (by its id, GUID or link) saved as a page:
//  - an item whose page is saved already only gets the feed's tags (its
//    note and text stay as they are);
//  - otherwise its link is fetched and saved as an added page is (the
//    PageFetch of indexer.h, fetch_as_given, page_store.h), with the
//    feed's tags;
//  - when that fetch fails or the page has no text, the item's own content
//    (item_text) is saved under its link instead, as a page entered by hand
//    is, with the item's title;
//  - an item with no web address, or whose page could be saved neither way,
//    is recorded with the reason; failed ones are tried again at the next
//    checks, at most ITEM_ATTEMPTS times in all.
// The first reading of a feed (the first check that got its items) saves
// only its newest `first_check_items` items and records the rest as
// skipped, so a subscription never floods the index with a feed's whole
// archive. A feed whose saving is off has its new items recorded as
// skipped. Two items that lead to one page save it once.
//
// Requests go through the address guard and follow redirects as the
// fetcher does (fetcher.h); item pages are fetched through the caller's
// PageFetch, several at a time within the fetcher's limits
// (parallel_fetch.h).
//
// Thread-safe: calls share nothing but the connection pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/address_guard.h"
#include "acquire/feed_discovery.h"
#include "acquire/feed_parse.h"
#include "acquire/indexer.h"
#include "acquire/parallel_fetch.h"
#include "storage/feeds.h"

namespace moorlet {

// Items the first check of a feed saves, unless the caller says otherwise.
inline constexpr std::size_t FIRST_CHECK_ITEMS = 20;

// The longest wait a Retry-After can impose: beyond it the site's request
// reads as "never", and a subscription should not end on its word.
inline constexpr std::chrono::hours MAX_RETRY_AFTER{24 * 7};

struct FeedCheckSetup {
  Resolver resolve = system_resolve;  // for the feed requests
  PageFetch fetch;                    // for the items' pages (document_fetch.h in the program)
  std::size_t first_check_items = FIRST_CHECK_ITEMS;
  ParallelLimits limits{};
  std::function<bool()> cancelled{};  // optional: polled between items and feeds
};

// What one check came to; `result` is what the feed's row now says.
struct FeedCheckResult {
  std::string result;
  bool not_modified = false;
  bool unread = false;    // no feed was read: the request, the site's answer or the document failed
  int64_t saved = 0;      // pages saved from their own fetch
  int64_t from_feed = 0;  // pages saved from the feed's text
  int64_t known = 0;      // items whose page was saved already
  int64_t skipped = 0;
  int64_t failed = 0;
};

// The seconds a Retry-After value asks to wait from `now` (seconds since
// the epoch): a number of seconds, or an HTTP date. Nothing for a value that
// is neither; at most MAX_RETRY_AFTER; never negative.
std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value, int64_t now);

// Checks feed `feed_id` and saves its new items, recording the check on
// the feed's row and each item dealt with. Failures of the request (the
// guard, the connection, the status, a document that is no feed) are the
// check's result, not exceptions. Throws InvalidValue when there is no such
// feed, DatabaseError when a write fails.
FeedCheckResult check_feed(int64_t feed_id, const FeedCheckSetup& setup);

// check_feed for several feeds: the feed requests run in parallel within
// setup.limits (per host by the feed's host), and once a host has asked to
// wait (429 or 503 with Retry-After) its other feeds are not requested in
// this run (their next check moves past the wait); each feed's items are then
// saved on the calling thread, feed after feed in the order of `ids`, and
// `on_done(i, result)` is called for each. A feed removed meanwhile is
// passed over. Errors of single feeds reach on_done as a result that says
// so; what on_done throws leaves.
void check_feeds(std::span<const int64_t> ids, const FeedCheckSetup& setup,
                 const std::function<void(std::size_t, const FeedCheckResult&)>& on_done);

// What an address the person gave for a subscription turned out to be.
struct FeedProbe {
  std::string url;                 // the address requested (after redirects: see feed)
  std::optional<Feed> feed;        // it is a feed: what it holds
  std::vector<FeedLink> links;     // it is a web page: the feeds it announces (maybe none)
};

// Requests `url` (an absolute http or https address) as a check would, and
// reads the answer as a feed, else as a page announcing feeds
// (feed_discovery.h).
// Throws InvalidValue (the guard, an address that is no web address, a
// document neither a feed nor HTML: the feed reader's message),
// ConnectionFailure, HttpError for a status from 400 to 599.
FeedProbe probe_feed_address(std::string_view url, const Resolver& resolve = system_resolve);

}  // namespace moorlet
