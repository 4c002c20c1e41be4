// The page fetcher (see fetcher.h): the redirect loop, the block check and
// the status check around the HTTP client and the extractor.
#include "acquire/fetcher.h"

#include <string>

#include "acquire/charset.h"
#include "acquire/html_extract.h"
#include "acquire/http_client.h"
#include "acquire/url.h"
#include "acquire/url_codec.h"
#include "storage/errors.h"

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

[[noreturn]] void throw_status(const HttpResponse& response, const std::string& url) {
  std::string kind = response.status < 500 ? " Client Error" : " Server Error";
  std::string reason = response.reason.empty() ? "" : ": " + response.reason;
  throw HttpError(response.status,
                  std::to_string(response.status) + kind + reason + " for url: " + url);
}

}  // namespace

FetchedPage fetch_page_with(std::string_view url, const Resolver& resolve) {
  std::string current(url);
  HttpResponse response = http_get(current, vet_url_target(current, resolve));
  std::string text = body_text(response);
  if (is_blocked_response(text, response.status)) {
    throw PermissionFailure("Site blocks automated access: " + std::to_string(response.status));
  }
  for (int followed = 0; followed < MAX_REDIRECTS && is_redirect(response); ++followed) {
    // Header bytes are read as UTF-8, as browsers do for Location.
    std::string location = repair_utf8(*response.header("location"));
    if (location.empty()) break;
    std::string next = resolve_url(current, location);
    FetchTarget target = vet_url_target(next, resolve);
    response = http_get(next, target);
    current = std::move(next);
    text.clear();
  }
  if (response.status >= 400 && response.status <= 599) throw_status(response, current);
  if (text.empty()) text = body_text(response);
  return extract_page(text, current);
}

FetchedPage fetch_page(std::string_view url) { return fetch_page_with(url, system_resolve); }

}  // namespace moorlet
