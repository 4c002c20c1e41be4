// Link checks (see link_check.h).
#include "acquire/link_check.h"

#include <utility>

#include "acquire/clean_url.h"
#include "acquire/fetcher.h"
#include "acquire/http_client.h"
#include "base/errors.h"
#include "base/text.h"

namespace moorlet {

namespace {

// Characters of a failure's text kept as a check's reason; a site's error
// page quoted in a message is not kept whole.
constexpr std::size_t MAX_REASON_CHARS = 300;

HttpLimits check_limits() {
  HttpLimits limits;
  limits.headers_only = true;
  limits.total_timeout = LINK_CHECK_TIME;
  return limits;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

PageCheck status_check(int status, std::string reason) {
  PageCheck check;
  check.status = status;
  check.outcome = status == 404 || status == 410 ? CHECK_GONE : CHECK_FAILING;
  check.reason = std::move(reason);
  return check;
}

}  // namespace

LinkAnswer probe_link_with(std::string_view url, const Resolver& resolve) {
  FollowedResponse followed = get_following_redirects(url, resolve, check_limits());
  LinkAnswer answer;
  answer.url = std::move(followed.url);
  answer.status = followed.response.status;
  answer.redirect_left =
      is_redirect_status(answer.status) && followed.response.header("location").has_value() &&
      !followed.response.header("location")->empty();
  return answer;
}

LinkAnswer probe_link(std::string_view url) { return probe_link_with(url, system_resolve); }

PageCheck check_from_answer(std::string_view canonical_url, const LinkAnswer& answer) {
  if (answer.status >= 400 && answer.status <= 599) {
    return status_check(answer.status, "The site answered " + std::to_string(answer.status) + ".");
  }
  if (answer.redirect_left) {
    PageCheck check;
    check.outcome = CHECK_FAILING;
    check.status = answer.status;
    check.reason = "More than " + std::to_string(MAX_REDIRECTS) + " redirects.";
    return check;
  }
  PageCheck check;
  check.status = answer.status;
  check.outcome = CHECK_FINE;
  std::string final_url;
  try {
    final_url = clean_url(answer.url);
  } catch (const InvalidValue& error) {
    check.outcome = CHECK_FAILING;
    check.reason = std::string("It leads to an address that cannot be used: ") + error.what();
    return check;
  }
  if (final_url != canonical_url) {
    check.outcome = CHECK_MOVED;
    check.moved_to = final_url;
    check.reason = "Moved to " + final_url;
  }
  return check;
}

PageCheck check_from_failure(const std::exception_ptr& error) {
  PageCheck check;
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    return status_check(e.status(), std::string(first_chars(e.what(), MAX_REASON_CHARS)));
  } catch (const PermissionFailure& e) {
    check.outcome = CHECK_FAILING;
    check.reason = std::string(first_chars(e.what(), MAX_REASON_CHARS));
  } catch (const std::exception& e) {
    check.outcome = CHECK_UNREACHABLE;
    check.reason = std::string(first_chars(e.what(), MAX_REASON_CHARS));
  } catch (...) {
    check.outcome = CHECK_UNREACHABLE;
    check.reason = "Unknown error.";
  }
  return check;
}

PageCheck check_link(const LinkProbe& probe, std::string_view canonical_url) {
  try {
    return check_from_answer(canonical_url, probe(canonical_url));
  } catch (...) {
    return check_from_failure(std::current_exception());
  }
}

}  // namespace moorlet
