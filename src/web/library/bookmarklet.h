// The bookmark endpoint (GET "/bookmark"): the bookmarklet on the settings
// page opens it in a small window from whatever page the user is reading, to
// index that page in one click. It is a GET from another site, so the CSRF
// scheme cannot guard it; a secret token in the bookmarklet's URL does
// instead. Every answer allows any origin, so scripts that call it with
// fetch (older bookmarklets, tools) can read it.
//
// Thread-safe: the token lives in the settings store. Two first uses at the
// same moment may each create a token; the one stored last stands.
#pragma once

#include <string>

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The bookmark token: the setting `bookmark_token`, 32 lowercase hexadecimal
// digits from the secure random source, created and stored the first time it
// is asked for and kept from then on.
std::string get_bookmark_token();

// GET "/bookmark" with the query values `token` and `url`. Answers plain text
// with "Access-Control-Allow-Origin: *": 403 "error: invalid or missing
// token" unless `token` equals the bookmark token; else (status 200) "error:
// invalid url" when the canonical URL is not http or https, "ok: {title}"
// once index_entry saved the page (an http:// page of a site without
// working HTTPS over plain HTTP), or "error: {error}" with the full text of
// its failure. Throws InvalidValue only when the URL cannot be normalised.
//
// With `view` "window" (the bookmarklet's own window) the same status and
// text come as an HTML page in the built-in layout, the text escaped in
// <p id="bookmark-answer">; after an "ok: " answer the page closes its
// window a moment later when a script opened it. An error page stays.
Response handle_bookmark(const WebContext& context, const FormValues& query);

}  // namespace moorlet
