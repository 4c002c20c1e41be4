// The feeds room's pages: the list of subscribed feeds with the add form
// (GET "/feeds"), adding by a feed's or a site's address (POST
// "/feeds/add", which offers a choice when the site announces several
// feeds), each feed's settings (GET and POST "/feeds/edit/{id}"), checking
// now (POST "/feeds/check/{id}", POST "/feeds/checkall"), unsubscribing
// (POST "/feeds/delete/{id}", which keeps the pages saved from the feed) and
// the first-check setting (POST "/feeds/settings").
//
// Every text that comes from a feed or a site is escaped where it is shown.
// Thread-safe: each call works on pooled connections of its own. The add
// submit holds its thread while it reads the address given.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/records.h"
#include "web/kit/web_context.h"

namespace moorlet {

// The feeds page with `msg` (HTML placed as it is; callers escape what they
// put in it) above the list.
Response handle_feeds(std::string_view msg = "");

// GET "/feeds": the page without a message.
Response show_feeds();

// POST "/feeds/add": reads `address` (a feed's or a site's address; without
// a scheme it is taken as https), `tags` and `interval`. A feed is
// subscribed to and checked at once; a page that announces one feed
// subscribes to that one; a page that announces several answers a page to
// pick one from (whose choice comes back here); errors answer the feeds
// page with the reason.
Response handle_feed_add(const WebContext& context, const FormValues& body);

Response handle_feed_edit_form(int64_t id);
// POST "/feeds/edit/{id}": `title`, `tags`, `save_items` ("1" when ticked),
// `interval`.
Response handle_feed_edit_submit(int64_t id, const FormValues& body);

Response handle_feed_delete(int64_t id);
Response handle_feed_check(const WebContext& context, int64_t id);
Response handle_feed_check_all(const WebContext& context);
// POST "/feeds/settings": `first_items`, 0 to MAX_FEED_FIRST_ITEMS.
Response handle_feed_settings(const FormValues& body);

}  // namespace moorlet
