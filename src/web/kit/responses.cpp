// Response builders and pagination (see responses.h). Handlers return what
// these build and nothing else, so every answer of the web application has
// one of a handful of shapes that the dispatcher and the front end know.
#include "web/kit/responses.h"

#include <charconv>
#include <utility>

#include "web/kit/templates.h"

namespace moorlet {

namespace {

// Fills in the Response records that handlers return, and works out page numbers and the links
// between pages. HTML answers pass through html_page, which expects markup that wrap_page has
// already put into the layout; error_page gets there by way of respond, while redirects, JSON and
// plain text fill in their own record. paginate reads a page number from the query, and page_nav
// writes links carrying "p", the field paginate reads by default.
Response html_page(std::string body, int status) {
  Response response;
  response.status = status;
  response.content_type = HTML_CONTENT_TYPE;
  response.body = std::move(body);
  return response;
}

}  // namespace

Response respond(std::string_view title, std::string_view body_html, int status, bool use_default) {
  return html_page(wrap_page(title, body_html, use_default), status);
}

Response respond(std::string_view title, std::string_view body_html, Connection& db,
                 std::string_view own_head) {
  // The false keeps the user's custom template in play, as in the other overload's default.
  return html_page(wrap_page(title, body_html, false, db, own_head), 200);
}

Response redirect(std::string_view location) {
  // An empty location fails the first test, so it also leads to "/".
  const bool local = location.starts_with('/') && !location.starts_with("//");
  Response response;
  response.status = 302;
  response.content_type = HTML_CONTENT_TYPE;
  response.headers.set("Location", local ? std::string(location) : "/");
  return response;
}

Response json_response(const ordered_json& data, int status, Headers headers) {
  Response response;
  response.status = status;
  response.content_type = "application/json";
  response.body = to_json_text(data);
  response.headers = std::move(headers);
  return response;
}

Response text_response(std::string text, int status, Headers headers) {
  Response response;
  response.status = status;
  response.content_type = "text/plain";
  response.body = std::move(text);
  response.headers = std::move(headers);
  return response;
}

Response error_page(int status) {
  const std::string code = std::to_string(status);
  return respond(code, "<h1>" + code + "</h1>", status);
}

int64_t paginate(const FormValues& query, std::string_view key) {
  const std::string value = query.first_or(key, "1");
  // A view into `value`, which must therefore stay alive until the number is parsed.
  std::string_view text = value;
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return 1;
  text = text.substr(first, text.find_last_not_of(SPACE) - first + 1);

  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only one sign was removed, so "+-5" still holds a non-digit here and gives 1. Past this line
  // the text is digits alone, so from_chars reads it to the end and `end` needs no check.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 1;
  if (negative) return 1;  // any negative number is below 1

  int64_t page = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
  // On overflow from_chars leaves `page` at 0, so the error must be tested before the value: a
  // 30-digit number gives MAX_PAGE, not 1.
  if (error == std::errc::result_out_of_range || page > MAX_PAGE) return MAX_PAGE;
  return page < 1 ? 1 : page;
}

std::string page_nav(int64_t page, int64_t total, std::string_view base_url, int64_t per_page) {
  // A negative per_page falls back too, so the division below never divides by zero.
  const int64_t size = per_page > 0 ? per_page : PER_PAGE;
  if (total <= size) return "";
  // Rounds up, so a partly filled last page counts: 21 rows at 10 a page give 30 / 10 = 3, and 20
  // rows give 29 / 10 = 2.
  const int64_t count = (total + size - 1) / size;
  const std::string link = std::string(base_url) +
                           (base_url.find('?') == std::string_view::npos ? "?" : "&") + "p=";

  std::string nav = "<p class=\"pagination\">";
  if (page > 1) {
    nav += "<a href=\"" + link + std::to_string(page - 1) + "\">&laquo; prev</a> | ";
  }
  nav += "page " + std::to_string(page) + " of " + std::to_string(count);
  // For a page past the end, such as 9 of 3, there is no next link, but prev still leads to 8.
  if (page < count) {
    nav += " | <a href=\"" + link + std::to_string(page + 1) + "\">next &raquo;</a>";
  }
  nav += "</p>";
  return nav;
}

}  // namespace moorlet
