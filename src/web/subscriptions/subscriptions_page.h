// The subscriptions page (GET "/subscriptions"): the subscribe form, the
// outcome message of the last action, and one card per subscription with
// its browse, sync, auto-sync and remove buttons. Also the two card buttons
// that answer with a redirect back to it: auto-sync and remove.
//
// The other actions have their own files: subscription_add (subscribe),
// subscription_browse, subscription_pick (import) and
// subscription_sync_handlers (sync one, sync all). All of them answer with
// this page and a message.
//
// Thread-safe: each call works on a pooled connection of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/records.h"
#include "web/kit/csrf.h"

namespace moorlet {

// The page with `msg` in its message paragraph. `msg` is HTML placed as it
// is: callers escape every value they put into it.
Response handle_subscriptions(const CsrfToken& csrf, std::string_view msg = "");

// POST "/subscriptions/autosync/{id}": flips the subscription's auto-sync
// flag (no subscription, no change) and redirects to "/subscriptions".
Response handle_subscription_autosync(int64_t sub_id);

// POST "/subscriptions/delete/{id}": removes the subscription with its
// remote pages (their full-text entries and embeddings go with them) and
// redirects to "/subscriptions". No confirmation, no message.
Response handle_subscription_delete(int64_t sub_id);

}  // namespace moorlet
