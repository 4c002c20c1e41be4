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

// Tries `table` in order for `request`, handing rows `context`; the first
// row whose method and path match and whose handler does not decline gives
// the answer. A method other than GET and POST, or a path no row takes, gets
// the 404 page. Handler errors are not caught.
Response run_routes(std::span<const Route> table, const WebContext& context, const Request& request);

namespace route_detail {
template <typename>
inline constexpr bool UNSUPPORTED = false;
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
// that reaches outside the process or names the served port. Any other
// signature is a compile error; wrap such a handler in a small function of
// one of these shapes.
template <auto HANDLER>
std::optional<Response> call(const RouteArgs& args) {
  using F = decltype(HANDLER);
  using C = const WebContext&;
  const FormValues& form =
      args.request.method == "POST" ? args.request.body : args.request.query;
  const WebContext& context = args.context;
  if constexpr (std::is_invocable_r_v<Response, F>) {
    return HANDLER();
  } else if constexpr (std::is_invocable_r_v<Response, F, const FormValues&>) {
    return HANDLER(form);
  } else if constexpr (std::is_invocable_r_v<Response, F, int64_t>) {
    return HANDLER(args.id);
  } else if constexpr (std::is_invocable_r_v<Response, F, int64_t, const FormValues&>) {
    return HANDLER(args.id, form);
  } else if constexpr (std::is_invocable_r_v<Response, F, const std::string&, const FormValues&>) {
    return HANDLER(args.name, form);
  } else if constexpr (std::is_invocable_r_v<Response, F, C>) {
    return HANDLER(context);
  } else if constexpr (std::is_invocable_r_v<Response, F, C, const FormValues&>) {
    return HANDLER(context, form);
  } else if constexpr (std::is_invocable_r_v<Response, F, C, int64_t>) {
    return HANDLER(context, args.id);
  } else if constexpr (std::is_invocable_r_v<Response, F, C, int64_t, const FormValues&>) {
    return HANDLER(context, args.id, form);
  } else if constexpr (std::is_invocable_r_v<Response, F, C, const std::string&, const FormValues&>) {
    return HANDLER(context, args.name, form);
  } else {
    static_assert(route_detail::UNSUPPORTED<F>, "handler signature not supported by call<>");
  }
}

}  // namespace moorlet
