// The sync buttons. A single sync tells the user why it failed; sync all
// only counts, since it may visit many friends and one that is away is no
// news.
#include "web/subscriptions/subscription_sync_handlers.h"

#include <exception>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/escape.h"
#include "mesh/subscription_sync.h"
#include "storage/database.h"
#include "web/subscriptions/subscriptions_page.h"

namespace moorlet {

Response handle_subscription_sync(const WebContext& context, const CsrfToken& csrf, int64_t sub_id) {
  std::optional<StoredListing> stored;
  try {
    stored = sync_subscription(context.site_list_fetch, sub_id);
  } catch (const PermissionFailure&) {
    return handle_subscriptions(csrf, "That instance has sharing disabled.");
  } catch (const DatabaseError&) {
    throw;  // not the friend's doing: the front end reports it
  } catch (const std::exception&) {
    return handle_subscriptions(csrf, "Could not sync with that instance.");
  }
  if (!stored) return handle_subscriptions(csrf, "Subscription not found.");
  return handle_subscriptions(csrf, "Synced " + esc(stored->synced) + " site(s) from " +
                              esc(stored->name) + ".");
}

Response handle_subscription_syncall(const WebContext& context, const CsrfToken& csrf) {
  const SyncAllResult result = sync_auto_subscriptions(context.site_list_fetch);
  if (result.enabled == 0) return handle_subscriptions(csrf, "No subscriptions have auto-sync enabled.");
  return handle_subscriptions(csrf, "Synced " + esc(result.synced) + " subscription(s).");
}

}  // namespace moorlet
