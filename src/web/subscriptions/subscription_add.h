// Subscribing (POST "/subscriptions/add", from the subscriptions page and
// the add page's subscribe form): checks the typed destination hash, asks
// the friend for its listing to learn its name, and saves the subscription.
//
// Thread-safe. Blocks the calling thread for the whole mesh exchange.
#pragma once

#include "records/records.h"
#include "web/kit/csrf.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Reads `dest_hash`: trimmed, every "<" and ">" removed (so the pretty form
// can be pasted), then it must be 32 hexadecimal digits; letter case is kept.
// On success stores the subscription (a known hash gets only its new name)
// and answers the subscriptions page with "Subscribed to {name}." (the hash
// when the friend's name is empty). Otherwise the page with "Enter a valid
// 32-character destination hash.", "Invalid destination hash (must be
// hex).", "That instance has sharing disabled." or "Could not reach that
// instance.", and nothing stored.
Response handle_subscription_add(const WebContext& context, const CsrfToken& csrf, const FormValues& body);

}  // namespace moorlet
