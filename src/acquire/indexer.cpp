// The indexer (see indexer.h). It sits between the fetcher, which knows
// nothing of the database, and the storage layer: the fetch happens before a
// connection is taken, so a slow site never holds one, and a failed fetch
// leaves the database untouched because nothing is written before it ends.
#include "acquire/indexer.h"

#include <utility>

#include "acquire/clean_url.h"
#include "acquire/http_client.h"
#include "acquire/url.h"
#include "base/text.h"

namespace moorlet {

namespace {

// A description this short ("Home", "Welcome!") says nothing a search result
// could use, so such pages get no summary.
constexpr std::size_t MIN_SUMMARY_CHARS = 21;

}  // namespace

GivenFetch fetch_as_given(const PageFetch& fetch, std::string_view url, std::string_view given) {
  const bool may_use_http = split_url(given).scheme == "http" && url.starts_with("https://");
  try {
    return {fetch(url), false};
  } catch (const HttpsUnavailable&) {
    if (!may_use_http) throw;
  }
  return {fetch("http" + std::string(url.substr(5))), true};
}

IndexedPage index_entry(const PageFetch& fetch, const IndexEntry& entry) {
  const std::string url = clean_url(entry.url);
  GivenFetch fetched = fetch_as_given(fetch, url, entry.given.empty() ? entry.url : entry.given);
  std::string without_text = fetched.page.without_text;
  return {store_fetched_entry(url, std::move(fetched.page), entry), fetched.plain_http, std::move(without_text)};
}

std::string index_url(const PageFetch& fetch, std::string_view url, std::string_view note,
                      std::string_view reticulum_dest) {
  return index_entry(fetch, {std::string(url), std::string(note), std::string(reticulum_dest)}).title;
}

PageToStore page_to_store(std::string_view url, FetchedPage page) {
  PageToStore out;
  out.url = url;
  out.summary = count_chars(page.description) >= MIN_SUMMARY_CHARS ? std::move(page.description) : "";
  out.title = std::move(page.title);
  out.body = std::move(page.body);
  out.links = std::move(page.links);
  out.doc_type = doc_type_name(page.kind);
  out.source = PageSource::FETCHED;
  return out;
}

std::string store_fetched_entry(std::string_view url, FetchedPage page, const IndexEntry& entry) {
  PageToStore store = page_to_store(url, std::move(page));
  store.note = entry.note;
  store.reticulum_dest = entry.reticulum_dest;
  store.tags = entry.tags;
  store.tag_use = entry.tag_use;
  store.when_saved = WhenSaved::REPLACE;
  store_page(store);
  return std::move(store.title);
}

std::string store_fetched_page(std::string_view url, const FetchedPage& page, std::string_view note,
                               std::string_view reticulum_dest) {
  return store_fetched_entry(url, page, {std::string(url), std::string(note), std::string(reticulum_dest)});
}

}  // namespace moorlet
