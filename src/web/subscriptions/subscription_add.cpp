// Subscribing. The friend is asked for its full listing before anything is
// stored, so a hash that leads nowhere never becomes a subscription; only
// the listing's name is kept, the sites wait for the first sync.
#include "web/subscriptions/subscription_add.h"

#include <exception>
#include <string>

#include "base/errors.h"
#include "base/escape.h"
#include "base/text.h"
#include "mesh/dest_hash.h"
#include "mesh/site_list_client.h"
#include "mesh/subscription_sync.h"
#include "storage/database.h"
#include "web/kit/form_text.h"
#include "web/subscriptions/subscriptions_page.h"

namespace moorlet {

Response handle_subscription_add(const WebContext& context, const CsrfToken& csrf, const FormValues& body) {
  const TypedDestHash typed = read_dest_hash(std::string(trim_white_space(body.first_or("dest_hash"))));
  const std::string& dest_hash = typed.digits;
  switch (typed.fault) {
    case DestHashFault::WRONG_LENGTH:
      return handle_subscriptions(csrf, "Enter a valid 32-character destination hash.");
    case DestHashFault::NOT_HEX:
      return handle_subscriptions(csrf, "Invalid destination hash (must be hex).");
    case DestHashFault::NONE:
      break;
  }

  std::string name;
  try {
    name = document_name(context.site_list_fetch(dest_hash, ""), "");
  } catch (const PermissionFailure&) {
    return handle_subscriptions(csrf, "That instance has sharing disabled.");
  } catch (const std::exception&) {
    // Whatever kept the exchange from succeeding (no path, no link, a bad
    // answer), the user can only try again later.
    return handle_subscriptions(csrf, "Could not reach that instance.");
  }

  {
    PooledConnection db = get_db();
    save_subscription(dest_hash, name, *db);
    db->commit();
  }
  return handle_subscriptions(csrf, "Subscribed to " + esc(name.empty() ? dest_hash : name) + ".");
}

}  // namespace moorlet
