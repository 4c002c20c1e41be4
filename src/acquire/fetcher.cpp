// The page fetcher (see fetcher.h): the redirect loop, the block check and
// the status check around the HTTP client and the extractor.
#include "acquire/fetcher.h"

#include <string>

#include "acquire/charset.h"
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

FetchedPage fetch_page_with(std::string_view url, const Resolver& resolve) {
  // The first response's text serves the block check and, when no redirect
  // follows, the page itself.
  std::string text;
  FollowedResponse followed =
      get_following_redirects(url, resolve, HttpLimits{}, [&](const HttpResponse& first) {
        text = body_text(first);
        if (is_blocked_response(text, first.status)) {
          throw PermissionFailure("Site blocks automated access: " + std::to_string(first.status));
        }
      });
  if (followed.redirects > 0) text.clear();
  const HttpResponse& response = followed.response;
  if (response.status >= 400 && response.status <= 599) throw_status(response, followed.url);
  if (text.empty()) text = body_text(response);
  return extract_page(text, followed.url);
}

FetchedPage fetch_page(std::string_view url) { return fetch_page_with(url, system_resolve); }

}  // namespace moorlet
