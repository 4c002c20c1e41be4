// Importing from a friend's list (POST "/subscriptions/pick", the form of
// the browse page): each chosen site is fetched and saved as a page of the
// user's own, and given the friend's tags.
//
// Thread-safe. Blocks the calling thread until every site is fetched and
// stored; up to index_urls' limits of them are fetched at once.
#pragma once

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// Reads `sub_id`, `import_all` and the repeated `urls`. With `import_all`,
// imports the stored remote pages of the subscription that are not saved
// already, in stored order; otherwise the `urls` values in form order. The
// URLs are saved through index_urls with context.page_fetch, stored in that
// order as index_entry stores them (the friend's note is not carried over);
// when the friend's stored tag string for a URL is not empty and the page is
// stored under exactly that URL (its canonical form), the page's tags become
// that string in the transaction that stores it.
// Answers the subscriptions page with "No sites selected." or "Imported {n}
// page(s). {e} error(s).", where a URL whose import failed counts as an
// error.
Response handle_subscription_pick(const WebContext& context, const FormValues& body);

}  // namespace moorlet
