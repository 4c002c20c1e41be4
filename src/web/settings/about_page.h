// The about page (GET "/about"): what this instance holds (pages, tags in
// use, subscriptions), whether it shares its list, the destination hash
// friends subscribe to, and what the project is about.
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The about page, wrapped in the user's template when one is set. The
// subscribe block appears only once start-up has stored `dest_hash`.
Response handle_about(const WebContext& context);

}  // namespace moorlet
