// The machinery of the route table: a route is one row of plain data (method,
// how the path is matched, the path or prefix, the handler), and run_routes
// tries the rows in order until one answers. The application's own table is
// in routes.cpp; handlers are bound to rows with call<>, which passes each
// handler the values its signature asks for.
//
// Paths are compared as they arrive, without percent-decoding, so "/pages/"
// is not "/pages". Only a NAME row decodes the rest of the path.
//
// Pure functions over the table and the request; thread-safe as long as the
// handlers are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

enum class Match {
  EQUALS,    // the whole path equals `path`
  ID,        // the path begins with `path`; the rest must be an id, else 400
  NAME,      // the path begins with `path`; the rest, percent-decoded, is a
             // name, and an empty name answers 400
  ANY_PATH,  // every path (a guard row that may decline, see RouteHandler)
};

// What a matched row knows about the request.
struct RouteArgs {
  const WebContext& context;
  const CsrfToken& csrf;  // the token of the request being served
  const Request& request;
  int64_t id = 0;    // ID rows only
  std::string name;  // NAME rows only
};

// A row's handler. An empty result declines the request and lets the rows
// below be tried; only guard rows (the CSRF check) ever decline.
using RouteHandler = std::optional<Response> (*)(const RouteArgs&);

struct Route {
  std::string_view method;  // "GET" or "POST"
  Match match;
  std::string_view path;    // the whole path (EQUALS) or the prefix (ID, NAME)
  RouteHandler handler;
};

// The rest of `path` after `prefix` as a decimal integer with an optional
// "+" or "-" sign; nothing when the rest is empty, holds anything else
// (letters, a trailing slash, a percent-escape, spaces) or does not fit in 64
// bits. REQUIRES: `path` begins with `prefix`.
std::optional<int64_t> extract_id(std::string_view path, std::string_view prefix);

// Tries `table` in order for `request`, handing rows `context` and the
// request's CSRF token `csrf`; the first
// row whose method and path match and whose handler does not decline gives
// the answer. A method other than GET and POST, or a path no row takes, gets
// the 404 page. Handler errors are not caught.
Response run_routes(std::span<const Route> table, const WebContext& context, const CsrfToken& csrf,
                    const Request& request);

namespace route_detail {

template <typename>
inline constexpr bool UNSUPPORTED = false;

using C = const WebContext&;
using T = const CsrfToken&;

// True when HANDLER takes `Values`, with or without the context and the
// token in front.
template <auto HANDLER, typename... Values>
inline constexpr bool TAKES = std::is_invocable_r_v<Response, decltype(HANDLER), C, T, Values...> ||
                              std::is_invocable_r_v<Response, decltype(HANDLER), C, Values...> ||
                              std::is_invocable_r_v<Response, decltype(HANDLER), T, Values...> ||
                              std::is_invocable_r_v<Response, decltype(HANDLER), Values...>;

template <auto HANDLER, typename... Values>
Response call_with(const RouteArgs& args, const Values&... values) {
  using F = decltype(HANDLER);
  if constexpr (std::is_invocable_r_v<Response, F, C, T, const Values&...>) {
    return HANDLER(args.context, args.csrf, values...);
  } else if constexpr (std::is_invocable_r_v<Response, F, C, const Values&...>) {
    return HANDLER(args.context, values...);
  } else if constexpr (std::is_invocable_r_v<Response, F, T, const Values&...>) {
    return HANDLER(args.csrf, values...);
  } else {
    return HANDLER(values...);
  }
}

}  // namespace route_detail

// Binds a handler function to a row. The handler's parameters decide what it
// receives (the form values are the query of a GET and the body of a POST):
//   Response f()                                     nothing
//   Response f(const FormValues& form)               the form values
//   Response f(int64_t id)                           the id of an ID row
//   Response f(int64_t id, const FormValues& form)   the id and form values
//   Response f(const std::string& name, const FormValues& form)
//                                                    the name of a NAME row
// and each of these with `const WebContext& context` in front, for a handler
// that reaches outside the process or names the served port, and/or
// `const CsrfToken& csrf` (after the context), for one that builds a form.
// Any other signature is a compile error; wrap such a handler in a small
// function of one of these shapes.
template <auto HANDLER>
std::optional<Response> call(const RouteArgs& args) {
  using namespace route_detail;
  const FormValues& form =
      args.request.method == "POST" ? args.request.body : args.request.query;
  if constexpr (TAKES<HANDLER>) {
    return call_with<HANDLER>(args);
  } else if constexpr (TAKES<HANDLER, const FormValues&>) {
    return call_with<HANDLER>(args, form);
  } else if constexpr (TAKES<HANDLER, int64_t>) {
    return call_with<HANDLER>(args, args.id);
  } else if constexpr (TAKES<HANDLER, int64_t, const FormValues&>) {
    return call_with<HANDLER>(args, args.id, form);
  } else if constexpr (TAKES<HANDLER, const std::string&, const FormValues&>) {
    return call_with<HANDLER>(args, args.name, form);
  } else {
    static_assert(UNSUPPORTED<decltype(HANDLER)>, "handler signature not supported by call<>");
  }
}

}  // namespace moorlet
