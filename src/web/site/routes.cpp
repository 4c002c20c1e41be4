// The route table of the web application. Rows are tried top to bottom and
// the first that answers decides, so the order is part of the behaviour: the
// GET rows, then the CSRF guard, which refuses every POST without a valid
// token or from another origin whatever its path, then the POST rows. A path no row takes gets 404.
//
// To add a page, declare its handler in the page's own header, include it
// here and put its row at the place its comment marks. call<> binds the
// handler by its signature (see route_table.h).
#include "web/site/routes.h"

#include <array>

#include "web/feeds/feed_opml.h"
#include "web/feeds/feeds_page.h"
#include "web/feeds/saved_feed.h"
#include "web/jobs/job_page.h"
#include "web/kit/csrf.h"
#include "web/kit/favicon.h"
#include "web/kit/responses.h"
#include "web/kit/route_table.h"
#include "web/library/add_page.h"
#include "web/library/bookmarklet.h"
#include "web/library/bulk_action.h"
#include "web/library/delete_page.h"
#include "web/library/duplicates_page.h"
#include "web/library/edit_page.h"
#include "web/library/library_page.h"
#include "web/library/tags_page.h"
#include "web/link_health/link_health_pages.h"
#include "web/search/cached_page.h"
#include "web/search/opensearch.h"
#include "web/search/search_page.h"
#include "web/settings/about_page.h"
#include "web/settings/reindex_page.h"
#include "web/settings/settings_page.h"
#include "web/subscriptions/api_sites.h"
#include "web/subscriptions/subscription_add.h"
#include "web/subscriptions/subscription_browse.h"
#include "web/subscriptions/subscription_pick.h"
#include "web/subscriptions/subscription_sync_handlers.h"
#include "web/subscriptions/subscriptions_page.h"
#include "web/transfer/bookmark_export.h"
#include "web/transfer/bookmark_import.h"
#include "web/transfer/export_page.h"
#include "web/transfer/import_page.h"

namespace moorlet {

namespace {

constexpr std::string_view CSRF_FAILURE_BODY =
    "<h1>403 Forbidden</h1><p>Invalid or missing CSRF token.</p>";

// Guard row: declines (lets the POST rows run) when the token checks out
// and the browser does not name another origin.
std::optional<Response> csrf_guard(const RouteArgs& args) {
  if (same_origin_request(args.request) && check_csrf(args.request.body)) return std::nullopt;
  return respond("403 Forbidden", CSRF_FAILURE_BODY, 403);
}

// The import form as the GET route shows it: without a message.
Response show_import_form() { return handle_import_form(); }

// The subscriptions page as the GET route shows it: without a message.
Response show_subscriptions() { return handle_subscriptions(); }

// The settings page as the GET route shows it: without a message.
Response show_style_form(const WebContext& context) { return handle_style_form(context); }

constexpr std::string_view GET = "GET";
constexpr std::string_view POST = "POST";

const auto ROUTES = std::to_array<Route>({
    {GET, Match::EQUALS, "/", call<handle_search>},
    {GET, Match::EQUALS, "/add", call<handle_add_page>},
    {GET, Match::EQUALS, "/pages", call<handle_pages>},
    {GET, Match::ID, "/edit/", call<handle_edit_form>},
    {GET, Match::ID, "/delete/", call<handle_delete_confirm>},
    {GET, Match::EQUALS, "/bookmark", call<handle_bookmark>},
    {GET, Match::EQUALS, "/style", call<show_style_form>},
    {GET, Match::EQUALS, "/about", call<handle_about>},
    {GET, Match::EQUALS, "/export", call<handle_export>},
    {GET, Match::EQUALS, "/import", call<show_import_form>},
    {GET, Match::EQUALS, "/tags", call<handle_tags>},
    {GET, Match::NAME, "/tags/", call<handle_tag_browse>},
    {GET, Match::EQUALS, "/reindex", call<handle_reindex_form>},
    {GET, Match::EQUALS, "/api/sites", call<handle_api_sites>},
    {GET, Match::EQUALS, "/subscriptions", call<show_subscriptions>},
    {GET, Match::ID, "/subscriptions/browse/", call<handle_subscription_browse>},
    {GET, Match::EQUALS, "/favicon.ico", call<handle_favicon>},
    {GET, Match::EQUALS, "/export/bookmarks", call<handle_export_bookmarks>},
    {GET, Match::ID, "/jobs/", call<handle_job_page>},
    {GET, Match::EQUALS, "/opensearch.xml", call<handle_opensearch>},
    {GET, Match::EQUALS, "/suggest", call<handle_suggest>},
    {GET, Match::ID, "/page/", call<handle_cached_page>},
    {GET, Match::EQUALS, "/duplicates", call<handle_duplicates>},
    {GET, Match::EQUALS, "/feeds", call<show_feeds>},
    {GET, Match::ID, "/feeds/edit/", call<handle_feed_edit_form>},
    {GET, Match::EQUALS, "/feeds/export.opml", call<handle_feeds_opml_export>},
    {GET, Match::EQUALS, "/feed.atom", call<handle_saved_feed>},

    {POST, Match::ANY_PATH, "", csrf_guard},

    {POST, Match::EQUALS, "/add", call<handle_add_submit>},
    {POST, Match::EQUALS, "/pages/bulk", call<handle_bulk_action>},
    {POST, Match::EQUALS, "/add/manual", call<handle_add_manual_submit>},
    {POST, Match::ID, "/edit/", call<handle_edit_submit>},
    {POST, Match::ID, "/delete/", call<handle_delete>},
    {POST, Match::EQUALS, "/style", call<handle_style_submit>},
    {POST, Match::EQUALS, "/style/reset", call<handle_style_reset>},
    {POST, Match::EQUALS, "/style/vacuum", call<handle_style_vacuum>},
    {POST, Match::EQUALS, "/import", call<handle_import_submit>},
    {POST, Match::EQUALS, "/reindex", call<handle_reindex_submit>},
    {POST, Match::EQUALS, "/subscriptions/add", call<handle_subscription_add>},
    {POST, Match::EQUALS, "/subscriptions/pick", call<handle_subscription_pick>},
    {POST, Match::ID, "/subscriptions/sync/", call<handle_subscription_sync>},
    {POST, Match::ID, "/subscriptions/autosync/", call<handle_subscription_autosync>},
    {POST, Match::ID, "/subscriptions/delete/", call<handle_subscription_delete>},
    {POST, Match::EQUALS, "/subscriptions/syncall", call<handle_subscription_syncall>},
    {POST, Match::EQUALS, "/import/bookmarks", call<handle_bookmark_import_submit>},
    {POST, Match::ID, "/jobs/cancel/", call<handle_job_cancel>},
    {POST, Match::ID, "/jobs/retry/", call<handle_job_retry>},
    {POST, Match::EQUALS, "/pages/check", call<handle_check_links_submit>},
    {POST, Match::EQUALS, "/pages/refresh", call<handle_refresh_old_submit>},
    {POST, Match::ID, "/refresh/", call<handle_refresh_submit>},
    {POST, Match::ID, "/follow/", call<handle_follow_submit>},
    {POST, Match::EQUALS, "/style/checks", call<handle_check_schedule_submit>},
    {POST, Match::EQUALS, "/duplicates/merge", call<handle_duplicates_merge>},
    {POST, Match::EQUALS, "/feeds/add", call<handle_feed_add>},
    {POST, Match::ID, "/feeds/edit/", call<handle_feed_edit_submit>},
    {POST, Match::ID, "/feeds/delete/", call<handle_feed_delete>},
    {POST, Match::ID, "/feeds/check/", call<handle_feed_check>},
    {POST, Match::EQUALS, "/feeds/checkall", call<handle_feed_check_all>},
    {POST, Match::EQUALS, "/feeds/settings", call<handle_feed_settings>},
    {POST, Match::EQUALS, "/feeds/import", call<handle_feeds_opml_import>},
});

}  // namespace

Response dispatch_inner(const WebContext& context, const Request& request) {
  return run_routes(ROUTES, context, request);
}

}  // namespace moorlet
