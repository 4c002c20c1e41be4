// The settings page (GET "/style", headed "customize"): the engine's name,
// sharing, the mesh transport node and allowed identities, the semantic
// search switches, the page template editor, the bookmarklet, and buttons to
// reset the template and to compact the database. POST "/style" saves the
// form; POST "/style/reset" and POST "/style/vacuum" run their action and
// show the page again with a message.
//
// Thread-safe: every value lives in the settings store, read and written
// through the connection pool on each call.
#pragma once

#include <string_view>

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The settings page with `msg` near the bottom. `msg` is HTML placed as it is
// (only this file's fixed messages reach it). The page is always wrapped in
// the built-in layout, never in the user's template, so a broken template
// can always be mended here. Creates the bookmark token when none exists.
// The bookmarklet names context.http_port.
Response handle_style_form(const WebContext& context, const CsrfToken& csrf, std::string_view msg = "");

// POST "/style": stores, in this order, `custom_template` (empty when the
// submitted text, trimmed, is the plain default page), `site_name` ("moorlet"
// when empty), the four flags `sharing_enabled`, `semantic_search`,
// `use_reranker` and `compress_embeddings` ("1" when the field is present),
// then the mesh fields (see save_mesh_settings). Answers the settings page
// with the saved message. A form whose mesh fields are refused (see
// mesh_settings_refusal) stores nothing and answers the settings page with
// the refusal instead, its fields filled as they were typed.
Response handle_style_submit(const WebContext& context, const CsrfToken& csrf, const FormValues& body);

// POST "/style/reset": stores an empty `custom_template` (back to the built-in
// layout) and answers the settings page with "Template reset to default.".
Response handle_style_reset(const WebContext& context, const CsrfToken& csrf);

// POST "/style/vacuum": runs vacuum_db and answers the settings page with
// "Database vacuumed.". A compaction the database refuses (another connection
// keeps it busy past the busy time-out) escapes as DatabaseError.
Response handle_style_vacuum(const WebContext& context, const CsrfToken& csrf);

// POST "/style/checks": stores the link-check schedule ("weekly" or off) and
// answers the settings page with "Link check schedule saved.".
Response handle_check_schedule_submit(const WebContext& context, const CsrfToken& csrf, const FormValues& body);

}  // namespace moorlet
