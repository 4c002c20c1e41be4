// The indexer: the one operation that fetches and saves a web page. It brings
// the URL into canonical form, fetches the page, and stores it as a fresh
// fetch through the one store of pages (page_store.h), which keeps its row
// in `pages`, its same-site links, its keys, its tags and its embeddings.
// The add form, the bookmark endpoint, the import, the bookmarks import and
// the subscription pick all save pages through it.
//
// Thread-safe: each call fetches on its own and writes through a pooled
// connection of its own. A call blocks its thread for the whole fetch.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "acquire/fetched_page.h"
#include "acquire/page_store.h"

namespace moorlet {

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

// One page to save: `url` in any spelling clean_url accepts; `note` and
// `reticulum_dest` replace whatever the page had, even when empty; `given`,
// the address as the person gave it when that is not `url` (empty: `url`
// is), for fetch_as_given; `tags`, a tag string given to the page as
// `tag_use` says ("" leaves its tags alone).
struct IndexEntry {
  std::string url;
  std::string note;
  std::string reticulum_dest;
  std::string given{};
  std::string tags{};
  TagUse tag_use = TagUse::REPLACE;
};

// What index_entry saved: the fetched title, and whether the page came
// over plain HTTP.
struct IndexedPage {
  std::string title;
  bool plain_http = false;
  std::string without_text;  // why the document was saved without text (FetchedPage), or ""
};

// Saves the page of `entry` and returns its fetched title and how it came.
// In order:
//  1. the URL becomes clean_url(entry.url);
//  2. the page is fetched with `fetch`, with no connection held meanwhile
//     (over plain HTTP when the address given is an http:// address of a
//     site that offers no HTTPS: fetch_as_given);
//  3. the page is stored (store_page, page_store.h) as a fresh fetch: the row
//     is upserted on its URL (a known URL keeps its id, its other tags and
//     its chunks; title, body, note, last_modified, summary and
//     reticulum_dest are replaced; the summary is the description when it is
//     longer than 20 characters, else ""), the page's links are replaced by
//     the fetched ones, its duplicate keys (page_keys.h) are made from the
//     stored URL and text, the tags given are set, and all of it is
//     committed as one transaction;
//  4. the embedding step (embed_indexed_page) runs on the same connection.
// Throws, and then has committed nothing of the page: InvalidValue from
// clean_url or the address guard, and every other failure of the fetch
// (PermissionFailure, HttpError, ConnectionFailure); DatabaseError from the
// writes. Embedding failures are swallowed; an error reading the embedding
// setting escapes after the page was saved.
IndexedPage index_entry(const PageFetch& fetch, const IndexEntry& entry);

// index_entry(fetch, {url, note, reticulum_dest}).title.
std::string index_url(const PageFetch& fetch, std::string_view url, std::string_view note = "",
                      std::string_view reticulum_dest = "");

// index_entry in two halves, for callers that fetch several pages at once
// (parallel_index.h) and store them in an order of their own; index_entry is
// store_fetched_entry(url, fetch_as_given(fetch, url, given).page, entry)
// with url = clean_url(entry.url). The fetch half holds no database
// connection and writes nothing.

// The page as a fresh fetch of `canonical_url` stores it (steps 3 and 4 of
// index_entry): its fetched title, text, summary and links; the caller adds
// what is its own.
PageToStore page_to_store(std::string_view canonical_url, FetchedPage page);

// The store half: steps 3 and 4 of index_entry for a page fetched from
// `canonical_url`, with the note, destination and tags of `entry`; returns
// the page's title. Takes its own pooled connection, so calls on different
// threads are safe: their transactions follow one another (each waits up to
// the pool's busy time-out for the write lock). Throws DatabaseError, having
// committed nothing, when a write fails; an error reading the embedding
// setting escapes after the page was saved.
std::string store_fetched_entry(std::string_view canonical_url, FetchedPage page, const IndexEntry& entry);

// store_fetched_entry with only a note and a destination.
std::string store_fetched_page(std::string_view canonical_url, const FetchedPage& page,
                               std::string_view note = "", std::string_view reticulum_dest = "");

}  // namespace moorlet
