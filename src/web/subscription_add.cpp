// Subscribing. The friend is asked for its full listing before anything is
// stored, so a hash that leads nowhere never becomes a subscription; only
// the listing's name is kept, the sites wait for the first sync.
#include "web/subscription_add.h"

#include <exception>
#include <string>

#include "mesh/site_list_client.h"
#include "mesh/subscription_sync.h"
#include "storage/database.h"
#include "storage/errors.h"
#include "web/escape.h"
#include "web/form_text.h"
#include "web/subscriptions_page.h"

namespace moorlet {

namespace {

// Length of a destination hash in hexadecimal digits.
constexpr size_t DEST_HASH_DIGITS = 32;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Response handle_subscription_add(const FormValues& body) {
  std::string dest_hash;
  for (char c : strip_text(body.first_or("dest_hash"))) {
    if (c != '<' && c != '>') dest_hash += c;
  }
  if (dest_hash.size() != DEST_HASH_DIGITS) {
    return handle_subscriptions("Enter a valid 32-character destination hash.");
  }
  for (char c : dest_hash) {
    if (!is_hex_digit(c)) return handle_subscriptions("Invalid destination hash (must be hex).");
  }

  std::string name;
  try {
    name = document_name(fetch_remote_sites(dest_hash), "");
  } catch (const PermissionFailure&) {
    return handle_subscriptions("That instance has sharing disabled.");
  } catch (const std::exception&) {
    // Whatever kept the exchange from succeeding (no path, no link, a bad
    // answer), the user can only try again later.
    return handle_subscriptions("Could not reach that instance.");
  }

  {
    PooledConnection db = get_db();
    save_subscription(dest_hash, name, *db);
    db->commit();
  }
  return handle_subscriptions("Subscribed to " + esc(name.empty() ? dest_hash : name) + ".");
}

}  // namespace moorlet
