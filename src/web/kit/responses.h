// The helpers with which every page handler builds its answer, pagination,
// and the page-size limits shared by the handlers (the shared list's limit,
// MAX_API_SITES, lives with the other mesh names in mesh/mesh_constants.h).
//
// All functions are thread-safe. Those that wrap a page (respond,
// error_page) read the settings store through the connection pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/records.h"
#include "web/kit/json.h"

namespace moorlet {

class Connection;

inline constexpr int64_t PER_PAGE = 10;          // results per search page
inline constexpr int64_t BROWSE_PER_PAGE = 50;   // rows per library / tag page
inline constexpr int64_t MAX_EXPORT = 10000;     // rows per export batch
inline constexpr int64_t MAX_BROWSE = 5000;      // rows of a subscription's browse list

// The highest page number paginate() hands out. Any page this far is past
// the end of every list anyway; the cap keeps (page - 1) * page_size and the
// SQL offset made from it well inside 64 bits.
inline constexpr int64_t MAX_PAGE = 1'000'000'000;

inline constexpr std::string_view HTML_CONTENT_TYPE = "text/html; charset=utf-8";

// An HTML page: `body_html` wrapped by wrap_page(title, body_html,
// use_default). `title` is the page's own part of its title, plain text, most
// specific part first (parts joined by TITLE_SEPARATOR of templates.h); the
// layout adds the site name and escapes it.
Response respond(std::string_view title, std::string_view body_html, int status = 200,
                 bool use_default = false);
// The same with status 200 and the usual layout, reading the settings on
// `db` inside the caller's read transaction.
// `own_head` as for wrap_page.
Response respond(std::string_view title, std::string_view body_html, Connection& db,
                 std::string_view own_head = {});

// 302 to `location`, with an empty body. Only a path on this site is
// followed: a location that does not begin with "/", or begins with "//"
// (which a browser reads as another host), goes to "/" instead.
Response redirect(std::string_view location);

// `data` as JSON text (to_json_text), content type "application/json".
Response json_response(const ordered_json& data, int status = 200, Headers headers = {});

// `text` as "text/plain".
Response text_response(std::string text, int status = 200, Headers headers = {});

// The error page for `status`: "<h1>{status}</h1>" in the normal layout,
// titled with the status code.
Response error_page(int status);

// The page number asked for by the first `key` value of `query`: 1 when the
// field is absent, not an integer or below 1; at most MAX_PAGE. There is no
// other upper bound: a page past the end simply lists nothing.
int64_t paginate(const FormValues& query, std::string_view key = "p");

// The page navigation for `page` of a list of `total` rows at `per_page` rows
// a page (PER_PAGE when 0): "" when everything fits on one page, else a
// paragraph with a prev link (when page > 1), "page N of M" and a next link
// (when page < M). `base_url` is placed in the links as given, so the caller
// escapes any value inside it; "p=" is appended with "&" when it already
// holds a "?", else with "?".
std::string page_nav(int64_t page, int64_t total, std::string_view base_url, int64_t per_page = 0);

}  // namespace moorlet
