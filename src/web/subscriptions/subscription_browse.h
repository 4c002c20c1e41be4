// Browsing a friend's list (GET "/subscriptions/browse/{id}"): the sites of
// the list, the new ones with a check box each and the import buttons, the
// ones already saved greyed out below. Ticked sites are imported by
// subscription_pick.
//
// Thread-safe. Before the first sync the list is fetched from the friend,
// which blocks the calling thread for the whole mesh exchange.
#pragma once

#include <cstdint>

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The browse page of subscription `sub_id`, or the 404 page when there is
// none. Shows the stored remote pages (at most MAX_BROWSE, in stored order)
// when there are any, else the friend's live full listing in its own order,
// storing nothing. A failed live fetch answers the subscriptions page with
// "That instance has sharing disabled." or "Could not fetch sites from that
// instance.".
Response handle_subscription_browse(const WebContext& context, const CsrfToken& csrf, int64_t sub_id);

}  // namespace moorlet
