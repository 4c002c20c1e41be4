// Link checks: how a saved page's address answers today. The address is
// requested the way the fetcher requests it (fetcher.h: the address guard
// before the first request and before every redirect, at most MAX_REDIRECTS
// redirects, the user agent, the time-outs), but each response is read only
// up to the end of its headers: the status and the Location are all a check
// needs, so a huge body or one that drips in costs nothing, and a whole
// check is bounded by LINK_CHECK_TIME.
//
// What a check comes to (the words of storage/page_checks.h):
//  - "fine": the address, or a redirect to the same canonical URL (http to
//    https, "www."), answers with a status below 400;
//  - "moved": redirects end, with a status below 400, at another canonical
//    URL, which is kept;
//  - "gone": 404 or 410;
//  - "failing": any other status from 400 to 599, or redirects that do not
//    end within MAX_REDIRECTS;
//  - "unreachable": the name does not resolve, the guard refuses an address,
//    the connection fails or times out.
//
// Thread-safe: calls share nothing.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "acquire/address_guard.h"
#include "storage/page_checks.h"

namespace moorlet {

// The longest one request of a check may take, however slowly a site
// answers; a check makes at most 1 + MAX_REDIRECTS requests.
inline constexpr std::chrono::seconds LINK_CHECK_TIME{30};

// How an address answered, at the end of its redirects.
struct LinkAnswer {
  std::string url;            // the URL of the final response
  int status = 0;             // its status
  bool redirect_left = false; // it is itself a redirect: the redirects ran out
};

// Requests `url` (absolute http or https) as described above, with names
// resolved by `resolve`. Throws InvalidValue (guard, unusable URL) and
// ConnectionFailure (connection, time-outs); a status is no error here.
LinkAnswer probe_link_with(std::string_view url, const Resolver& resolve);

// probe_link_with with the system resolver.
LinkAnswer probe_link(std::string_view url);

// What an answer for the page at `canonical_url` means.
PageCheck check_from_answer(std::string_view canonical_url, const LinkAnswer& answer);

// What a failed request means: HttpError by its status, PermissionFailure
// (a refusal page) as failing, everything else as unreachable. For fetches
// too, so a failed refresh says the same as a check would.
PageCheck check_from_failure(const std::exception_ptr& error);

// How a check requests an address. The program passes probe_link; tests
// pass probes of their own, whose fixture sites have their own names and
// speak plain HTTP. Called from several threads at once when pages are
// checked in parallel, so it must be safe for that.
using LinkProbe = std::function<LinkAnswer(std::string_view url)>;

// Checks the saved page at `canonical_url` (clean_url's form) with `probe`.
// Never throws for what the site does: every answer and failure becomes a
// check (without its time, which the caller sets).
PageCheck check_link(const LinkProbe& probe, std::string_view canonical_url);

}  // namespace moorlet
