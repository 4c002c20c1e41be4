// Syncing from the subscriptions page: one subscription ("sync now", POST
// "/subscriptions/sync/{id}") or every subscription with auto-sync on
// ("sync all", POST "/subscriptions/syncall"). The sync itself is
// mesh/subscription_sync; these handlers turn its outcome into the page's
// message.
//
// Thread-safe. Blocks the calling thread for each mesh exchange.
#pragma once

#include <cstdint>

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Answers the subscriptions page with "Synced {n} site(s) from {name}.",
// "Subscription not found.", "That instance has sharing disabled." or
// "Could not sync with that instance." (nothing written in the last two).
Response handle_subscription_sync(const WebContext& context, const CsrfToken& csrf, int64_t sub_id);

// Answers the subscriptions page with "No subscriptions have auto-sync
// enabled." or "Synced {total} subscription(s).", where a subscription that
// could not be synced is silently left out of the count.
Response handle_subscription_syncall(const WebContext& context, const CsrfToken& csrf);

}  // namespace moorlet
