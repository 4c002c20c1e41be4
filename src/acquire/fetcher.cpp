// The page fetcher (see fetcher.h): the redirect loop, the block check and
// the status check around the HTTP client and the extractor.
#include "acquire/fetcher.h"

#include <string>

#include "acquire/charset.h"
#include "acquire/document_kind.h"
#include "acquire/documents.h"
#include "acquire/html_extract.h"
#include "acquire/http_client.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/utf8.h"

namespace moorlet {
namespace {

bool is_redirect(const HttpResponse& response) {
  int s = response.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
         response.header("location").has_value();
}

std::string body_text(const HttpResponse& response) {
  return decode_body(response.body, response.header("content-type").value_or(""));
}

DocumentType type_of(const HttpResponse& response) {
  const std::string first = response.body_file ? response.body_file->head(SNIFF_BYTES) : response.body;
  return classify_document(response.header("content-type").value_or(""), first);
}

// Where each answer's body goes: a document Moorlet cannot read is read no
// further, a PDF streams to a spool file when there is a folder for it.
BodyRouter router_for(const DocumentOptions& options) {
  return [&options](const HttpResponse& head, std::string_view first) {
    DocumentType type = classify_document(head.header("content-type").value_or(""), first);
    if (type.kind == DocumentKind::unreadable) return BodyRoute::stop;
    if (type.kind == DocumentKind::pdf && !options.spool_dir.empty()) return BodyRoute::file;
    return BodyRoute::memory;
  };
}

FetchedPage read_document(const HttpResponse& response, const std::string& url, const DocumentOptions& options,
                          std::string& text) {
  const DocumentType type = type_of(response);
  switch (type.kind) {
    case DocumentKind::pdf:
      if (response.body_file) return read_pdf_document(options.pdf, response.body_file->fd(), url);
      return read_pdf_document(options.pdf, std::string_view(response.body), url);
    case DocumentKind::text:
      return read_text_document(response.body, response.header("content-type").value_or(""), url);
    case DocumentKind::unreadable:
      return unreadable_document(type.media_type, url);
    case DocumentKind::html:
      break;
  }
  if (text.empty()) text = body_text(response);
  return extract_page(text, url);
}

[[noreturn]] void throw_status(const HttpResponse& response, const std::string& url) {
  std::string kind = response.status < 500 ? " Client Error" : " Server Error";
  std::string reason = response.reason.empty() ? "" : ": " + response.reason;
  throw HttpError(response.status,
                  std::to_string(response.status) + kind + reason + " for url: " + url);
}

}  // namespace

FollowedResponse get_following_redirects(std::string_view url, const Resolver& resolve,
                                         const HttpLimits& limits,
                                         const std::function<void(const HttpResponse&)>& on_first,
                                         std::span<const std::string> headers) {
  FollowedResponse out;
  out.url = std::string(url);
  out.response = http_get(out.url, vet_url_target(out.url, resolve), limits, headers);
  if (on_first) on_first(out.response);
  for (; out.redirects < MAX_REDIRECTS && is_redirect(out.response); ++out.redirects) {
    // Header bytes are read as UTF-8, as browsers do for Location.
    std::string location = repair_utf8(*out.response.header("location"));
    if (location.empty()) break;
    std::string next = resolve_url(out.url, location);
    FetchTarget target = vet_url_target(next, resolve);
    try {
      out.response = http_get(next, target, limits, headers);
    } catch (const HttpsUnavailable& error) {
      // Only the address asked for can show that a site offers no HTTPS;
      // one it sends us on to says nothing about that.
      throw ConnectionFailure(error.what());
    }
    out.url = std::move(next);
  }
  return out;
}

FetchedPage fetch_document(std::string_view url, const Resolver& resolve, const DocumentOptions& options) {
  HttpLimits limits;
  limits.route_body = router_for(options);
  limits.spool_dir = options.spool_dir;
  limits.max_file_body = options.max_document;
  // The first response's text serves the block check and, when no redirect
  // follows, the page itself. Only a page's text is searched for the block
  // markers: a document's bytes may hold any word.
  std::string text;
  FollowedResponse followed =
      get_following_redirects(url, resolve, limits, [&](const HttpResponse& first) {
        const DocumentKind kind = type_of(first).kind;
        if (kind == DocumentKind::html || kind == DocumentKind::text) text = body_text(first);
        if (is_blocked_response(text, first.status)) {
          throw PermissionFailure("Site blocks automated access: " + std::to_string(first.status));
        }
      });
  if (followed.redirects > 0) text.clear();
  const HttpResponse& response = followed.response;
  if (response.status >= 400 && response.status <= 599) throw_status(response, followed.url);
  return read_document(response, followed.url, options, text);
}

FetchedPage fetch_page_with(std::string_view url, const Resolver& resolve) {
  static const DocumentOptions IN_MEMORY;
  return fetch_document(url, resolve, IN_MEMORY);
}

FetchedPage fetch_page(std::string_view url) { return fetch_page_with(url, system_resolve); }

}  // namespace moorlet
