// The web application's single entry point. The HTTP front end and the mesh
// request handler both hand a request record here and get a response record
// back, with the context start-up built (web_context.h). Thread-safe: the
// CSRF token of the request being served travels with it to the handlers
// (csrf.h), the context is never written, and everything else goes through
// the pool and settings store.
#pragma once

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Routes `request` with `context`, running the CSRF checks (csrf.h) for
// every POST, and adds the cookie and security headers. The token is the
// request's `_csrf` cookie when that is a token of context.csrf_secret, else
// a new one. Errors from handlers are not caught.
Response dispatch_request(const WebContext& context, const Request& request);

}  // namespace moorlet
