// The page fetcher: fetches one web page and turns it into what the index
// stores. The indexer is its only caller; it hands in a canonical URL
// (clean_url.h) and stores the result.
//
// Every address the fetcher connects to passes the address guard first
// (address_guard.h): before the first request and before each redirect.
// Requests follow the fixed settings of http_client.h: user agent
// "Moorlet/1.0", 10 s to connect and 10 s for each wait for data, at most
// 16 MiB of body, no cookies or connections carried between requests.
//
// Thread-safe: calls share nothing. A call blocks for the whole fetch, at
// most six requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "acquire/address_guard.h"
#include "acquire/fetched_page.h"
#include "acquire/http_client.h"
#include "acquire/pdf_text.h"

namespace moorlet {

// Redirects followed before the fetcher stops following.
inline constexpr int MAX_REDIRECTS = 5;

// The "largest document" setting's default: documents (PDFs) may be larger
// than the 16 MiB a page may have.
inline constexpr std::size_t DEFAULT_MAX_DOCUMENT = 64u << 20;

// How the fetcher reads documents that are not web pages. Start-up builds
// one from the helper it found, the data directory and the settings.
struct DocumentOptions {
  PdfReader pdf;  // an empty helper: every PDF is saved without text
  // Where a PDF's body streams while it arrives (spool_file.h); "": it is
  // held in memory like a page's, up to 16 MiB.
  std::string spool_dir;
  std::size_t max_document = DEFAULT_MAX_DOCUMENT;  // largest PDF streamed to spool_dir
};

// Fetches `url` (an absolute http or https URL) and returns its title, body,
// links and description (see extract_page in html_extract.h for how each is
// found; the links are those of the page finally reached, resolved against
// its URL):
//  1. the address guard runs on `url`, and a GET is sent without following
//     redirects;
//  2. when that first response is a challenge or refusal page
//     (is_blocked_response), the fetch fails; later responses are not checked;
//  3. while the response is a redirect (301, 302, 303, 307 or 308 with a
//     Location header) and fewer than MAX_REDIRECTS have been followed, the
//     Location is resolved against the current URL, guarded and requested;
//     an empty Location stops the following, and when the redirects run out
//     the last redirect response's own body is taken as the page;
//  4. a final status from 400 to 599 fails the fetch;
//  5. what the final answer holds is decided by its Content-Type and first
//     bytes (document_kind.h): a web page's body is decoded to text
//     (charset.h) and extracted; a PDF's text is read in a child process
//     (pdf_text.h), and a text document's stored as it is (documents.h);
//     anything else is read no further than its first bytes and comes back
//     without text, with the reason in without_text.
// Throws, catching nothing:
//  InvalidValue: "No hostname in URL: {url}", "Cannot resolve hostname:
//    {host}", "URL resolves to blocked address: {ip}" (at the start or after
//    a redirect), an unreadable port, a URL that is not http or https (also
//    after a redirect), a page over 16 MiB or a document over
//    options.max_document, markup too complex to parse;
//  PermissionFailure: "Site blocks automated access: {status}" with the
//    first response's status code;
//  HttpError: a final status from 400 to 599; the text holds the status code;
//  ConnectionFailure: refused connections, time-outs, TLS failures and
//    malformed responses, a spool file the disk refuses, with the HTTP
//    client's description; its refinement
//    HttpsUnavailable (http_client.h) when `url` is https and its own request
//    ended before a TLS session stood (a redirect target's never does).
FetchedPage fetch_page(std::string_view url);

// fetch_page with names resolved by `resolve` instead of the system resolver.
// The guard and the connection pinning apply to whatever it returns; this is
// for tests, which give fixture servers host names.
FetchedPage fetch_page_with(std::string_view url, const Resolver& resolve);

// fetch_page reading documents with `options`: what the program passes.
FetchedPage fetch_document(std::string_view url, const Resolver& resolve, const DocumentOptions& options);

// The answer at the end of a chain of redirects.
struct FollowedResponse {
  std::string url;        // the URL the final response came from
  HttpResponse response;  // the final response, whatever its status
  int redirects = 0;      // redirects followed to reach it
};

// Steps 1 and 3 of fetch_page, for every caller that requests a page the way
// the fetcher does: the guard runs on `url` and on every redirect target,
// each request is made with `limits`, and redirects are followed as
// fetch_page follows them (at most MAX_REDIRECTS; an empty Location stops).
// `on_first` (optional) sees the first response before any redirect is
// followed and may throw to end the request there. Throws what fetch_page
// throws for these steps (InvalidValue, ConnectionFailure); the status is not
// checked. `headers` go with every request of the chain (see http_get).
FollowedResponse get_following_redirects(
    std::string_view url, const Resolver& resolve, const HttpLimits& limits,
    const std::function<void(const HttpResponse&)>& on_first = {},
    std::span<const std::string> headers = {});

}  // namespace moorlet
