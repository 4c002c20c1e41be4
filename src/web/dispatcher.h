// The web application's single entry point. The HTTP front end and the mesh
// request handler both hand a request record here and get a response record
// back. Thread-safe: the CSRF token of the request being served is kept per
// thread, and everything else goes through the pool and settings store.
#pragma once

#include "web/records.h"

namespace moorlet {

// Routes `request`, running the CSRF double-submit check for every POST, and
// adds the cookie and security headers. Errors from handlers are not caught.
Response dispatch_request(const Request& request);

}  // namespace moorlet
