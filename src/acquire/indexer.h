// The indexer: the one operation that saves a fetched web page. It brings the
// URL into canonical form, fetches the page, stores or refreshes its row in
// `pages` with its same-site links, and hands the page to the embedding step.
// The add form, the bookmark endpoint, the import and the subscription pick
// all save pages through index_url; manual entry is the only other writer of
// pages and does not fetch.
//
// Thread-safe: each call fetches on its own and writes through a pooled
// connection of its own. A call blocks its thread for the whole fetch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "acquire/fetched_page.h"

namespace moorlet {

class Connection;

// How the indexer fetches a canonical URL (or, for a site without HTTPS, its
// http:// form: fetch_as_given). The program passes fetch_page;
// tests pass fetches of their own, whose fixture sites are reached through
// their own resolver and speak plain HTTP. Called from several threads at
// once when pages are fetched in parallel (index_urls), so it must be safe
// for that: whatever it records needs a lock of its own.
using PageFetch = std::function<FetchedPage(std::string_view url)>;

// A page fetched for saving, and whether it came over plain HTTP.
struct GivenFetch {
  FetchedPage page;
  bool plain_http = false;
};

// The fetch half of index_url for the canonical URL `url` of an address the
// person gave as `given`: fetch(url). When `given` is an http:// address and
// the HTTPS request for `url` itself could not connect or complete its TLS
// handshake (HttpsUnavailable, http_client.h), the site offers no HTTPS:
// the page is then fetched from the http:// form of `url`, through the same
// guard and redirect rules, and plain_http is set. The canonical URL stays
// the page's address either way. An https:// address, an HTTP error status
// and a refusal of the guard never lead to plain HTTP. Throws what `fetch`
// throws (for the plain-HTTP attempt, when one was made).
GivenFetch fetch_as_given(const PageFetch& fetch, std::string_view url, std::string_view given);

// What index_given_url saved: the fetched title, and whether the page came
// over plain HTTP.
struct IndexedPage {
  std::string title;
  bool plain_http = false;
  std::string without_text;  // why the document was saved without text (FetchedPage), or ""
};

// Saves the page at `url` (any spelling clean_url accepts) and returns its
// fetched title. `note` and `reticulum_dest` replace whatever the page had,
// even when empty. In order:
//  1. the URL becomes clean_url(url);
//  2. the page is fetched with `fetch`, with no connection held meanwhile
//     (over plain HTTP when `url` is an http:// address of a site that
//     offers no HTTPS: fetch_as_given);
//  3. the row is upserted on its URL (a known URL keeps its id, its tags and
//     its chunks; title, body, note, last_modified, summary and
//     reticulum_dest are replaced; the summary is the description when it is
//     longer than 20 characters, else ""), the page's links are replaced by
//     the fetched ones, its duplicate keys (page_keys.h) are made from the
//     stored URL and text, and all of it is committed as one transaction;
//  4. the embedding step (embed_indexed_page) runs on the same connection.
// Throws, and then has committed nothing of the page: InvalidValue from
// clean_url or the address guard, and every other failure of the fetch
// (PermissionFailure, HttpError, ConnectionFailure); DatabaseError from the
// writes. Embedding failures are swallowed; an error reading the embedding
// setting escapes after the page was saved.
std::string index_url(const PageFetch& fetch, std::string_view url, std::string_view note = "",
                      std::string_view reticulum_dest = "");

// index_url for a caller that brought the address the person gave, `given`,
// into a form of its own, `url`, before: the page is saved under
// clean_url(url) as index_url saves it, and fetched with fetch_as_given, so
// an http:// address may come over plain HTTP. index_url(fetch, url, ...)
// is index_given_url(fetch, url, url, ...).title.
IndexedPage index_given_url(const PageFetch& fetch, std::string_view url, std::string_view given,
                            std::string_view note = "", std::string_view reticulum_dest = "");

// index_url in two halves, for callers that fetch several pages at once
// (parallel_index.h) and store them in an order of their own; index_url is
// store_fetched_page(url, fetch_as_given(fetch, url, raw).page, ...) with
// url = clean_url(raw). The fetch half holds no database connection and
// writes nothing.

// The store half: steps 3 and 4 of index_url for a page fetched from
// `canonical_url`; returns the page's title. Takes its own pooled connection,
// so calls on different threads are safe: their transactions follow one
// another (each waits up to the pool's busy time-out for the write lock).
// Throws DatabaseError, having committed nothing, when a write fails; an
// error reading the embedding setting escapes after the page was saved.
std::string store_fetched_page(std::string_view canonical_url, const FetchedPage& page,
                               std::string_view note = "", std::string_view reticulum_dest = "");

// A fresh fetch of a page that must still be saved, for callers that read
// and write around it in one transaction of their own (refresh, follow a
// move): in the open transaction on `db`, the row `page_id` takes the
// fetched title, body and summary and a new last_modified, and its links and
// duplicate keys are replaced, as in step 3; its URL, note, mesh
// destination and tags stay. Returns false, having written nothing, when no
// saved page has that id and `canonical_url`: one removed or moved away
// meanwhile is not brought back. Commits nothing and does not embed: the
// caller commits, then runs embed_indexed_page.
bool store_fetch_of_saved_page(int64_t page_id, std::string_view canonical_url, const FetchedPage& page,
                               Connection& db);

}  // namespace moorlet
