// Adding one page by hand: the add form (GET and POST "/add"), which indexes
// a URL and tags the page, and manual entry (POST "/add/manual"), which the
// add form offers when a site refuses automated access and which stores a
// title and description the user typed, fetching nothing. GET "/add" also
// shows the subscribe form, whose submission belongs to the subscriptions
// pages.
//
// Thread-safe: each call works on pooled connections of its own. The add
// submit holds its thread for the whole fetch.
#pragma once

#include <string_view>

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The add form ("index") or the subscribe form ("subscribe") with `msg`
// under it. `msg` is HTML placed as it is: every caller escapes the values it
// puts into it.
Response handle_add_form(std::string_view msg = "", std::string_view action_type = "index");

// GET "/add": the subscribe form when the first `type` value of `query` is
// exactly "subscribe", else the add form; no message.
Response handle_add_page(const FormValues& query);

// POST "/add". Reads `url`, `note`, `tags` (and, from other clients,
// `input_type` and `reticulum_dest`), checks the URL, indexes it with its
// note and tags with index_entry (an http:// address of a site without
// working HTTPS is read over plain HTTP), and answers the add form with the
// outcome: "Indexed: {url}" (followed by "<br>Fetched over plain HTTP: the
// site offers no working HTTPS." when it was), "Error: {error}" for an
// InvalidValue (an unusable URL, an address the guard refuses), the
// manual-entry form when the failure's text mentions "block", "cloudflare"
// or "403", else "Error: could not fetch or index that URL. {error}" with the
// first 100 characters of the text.
// Throws InvalidValue only when the URL cannot be normalised at all.
Response handle_add_submit(const WebContext& context, const FormValues& body);

// POST "/add/manual". Saves `url` (canonical form) with `manual_title`,
// `manual_description`, `note` and `tags`: a known URL keeps its id, links
// and reticulum_dest. Answers "Added manually: {link}", or the add form with
// a message when the URL, title or description is missing, or when the URL
// is not one the add form would take: "URL must start with http:// or
// https://" for another scheme or none, "Error: {error}" for an address
// without a host. Nothing is fetched or resolved.
// Throws InvalidValue when the URL cannot be normalised and DatabaseError
// when the save fails (nothing is then saved).
Response handle_add_manual_submit(const FormValues& body);

}  // namespace moorlet
