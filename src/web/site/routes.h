// The application's route table: which handler answers which method and
// path. Each page handler is declared in its own header (search_page.h and
// so on) and joins the table with one row in routes.cpp.
//
// Thread-safe as long as the handlers are.
#pragma once

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Runs the route table on `request` with `context` and the request's CSRF
// token `csrf`: the first matching row answers; a POST that fails the CSRF
// check gets the 403 page before any POST row is tried; anything unmatched
// gets the 404 page. Handler errors are not caught.
Response dispatch_inner(const WebContext& context, const CsrfToken& csrf, const Request& request);

}  // namespace moorlet
