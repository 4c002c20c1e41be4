// Route matching (see route_table.h). The table is data so that the order of
// the rows, which decides every overlap (the CSRF guard must sit between the
// GET rows and the POST rows), can be read at a glance in routes.cpp.
#include "web/kit/route_table.h"

#include "base/integer_text.h"
#include "base/url_codec.h"
#include "web/kit/responses.h"

namespace moorlet {

std::optional<int64_t> extract_id(std::string_view path, std::string_view prefix) {
  return parse_int64(path.substr(prefix.size()));
}

Response run_routes(std::span<const Route> table, const WebContext& context, const CsrfToken& csrf,
                    const Request& request) {
  const std::string_view path = request.path;
  for (const Route& route : table) {
    if (route.method != request.method) continue;
    RouteArgs args{context, csrf, request, 0, {}};
    switch (route.match) {
      case Match::EQUALS:
        if (path != route.path) continue;
        break;
      case Match::ANY_PATH:
        break;
      case Match::ID: {
        if (!path.starts_with(route.path)) continue;
        std::optional<int64_t> id = extract_id(path, route.path);
        if (!id) return error_page(400);
        args.id = *id;
        break;
      }
      case Match::NAME:
        if (!path.starts_with(route.path)) continue;
        args.name = percent_decode(path.substr(route.path.size()));
        if (args.name.empty()) return error_page(400);
        break;
    }
    if (std::optional<Response> answer = route.handler(args)) return std::move(*answer);
  }
  return error_page(404);
}

}  // namespace moorlet
