// The add form, its submission and manual entry. The add submit tells two
// kinds of failure apart: an InvalidValue means the address itself is
// unusable (no host, refused by the address guard), which the user can only
// fix by typing another; anything else is the site's doing, and when the
// site refused automated clients the user is offered to save the page by
// hand instead.
#include "web/library/add_page.h"

#include <exception>
#include <string>

#include "acquire/address_guard.h"
#include "acquire/clean_url.h"
#include "acquire/indexer.h"
#include "acquire/page_store.h"
#include "acquire/url.h"
#include "base/errors.h"
#include "base/escape.h"
#include "base/text.h"
#include "mesh/dest_hash.h"
#include "web/kit/address_link.h"
#include "web/kit/csrf.h"
#include "web/kit/form_text.h"
#include "web/kit/responses.h"
#include "web/kit/templates.h"

namespace moorlet {

namespace {

// Characters of a failure's text shown on the add form: enough to say what
// went wrong, short enough that a site's error page cannot fill the form.
constexpr std::size_t ERROR_CHARS = 100;

// Characters of a manual description kept as the page's summary.
constexpr std::size_t SUMMARY_CHARS = 200;

// Added to the add form's answer when a page could only be read over plain
// HTTP (the address was http:// and the site answered no HTTPS request).
constexpr std::string_view PLAIN_HTTP_NOTE = "<br>Fetched over plain HTTP: the site offers no working HTTPS.";

// True when a failure's text suggests the site turned away automated
// clients: the fetcher's "Site blocks automated access", a 403 status, or a
// content-delivery network's challenge.
bool looks_blocked(std::string_view error_text) {
  const std::string text = lower_for_names(error_text);
  for (std::string_view word : {"block", "cloudflare", "403"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// The form on which a user saves `url` by hand after the site refused us;
// the note and tags typed on the add form ride along in hidden fields.
Response manual_entry_form(std::string_view url, std::string_view note, std::string_view tags) {
  std::string html = "<h1>add url (manual entry)</h1><p><strong>" + esc(url) +
                     "</strong> blocks automated access. You can still save it manually:</p>";
  html += "<form method=\"post\" action=\"/add/manual\">" + csrf_field();
  html += "<input type=\"hidden\" name=\"url\" value=\"" + esc(url) + "\">";
  html += "<input type=\"hidden\" name=\"note\" value=\"" + esc(note) + "\">";
  html += "<input type=\"hidden\" name=\"tags\" value=\"" + esc(tags) + "\">";
  html += "<label for=\"manual-title\">Title:</label><br>"
          "<input id=\"manual-title\" name=\"manual_title\" size=\"50\" "
          "placeholder=\"page title\" required><br><br>";
  html += "<label for=\"manual-description\">Description:</label><br>"
          "<textarea id=\"manual-description\" name=\"manual_description\" rows=\"4\" "
          "cols=\"50\" placeholder=\"what is this site about?\" required></textarea><br><br>";
  html += "<button type=\"submit\">save manually</button></form><a href=\"/\">back</a>";
  return respond(join_title("manual entry", "add url"), html);
}

}  // namespace

Response handle_add_form(std::string_view msg, std::string_view action_type) {
  std::string html;
  if (action_type == "subscribe") {
    html = "<h1>subscribe</h1><p>Subscribe to a friend's Moorlet instance to sync their index</p>";
    html += "<form method=\"post\" action=\"/subscriptions/add\">" + csrf_field();
    html += "<input name=\"dest_hash\" placeholder=\"destination hash (32 hex chars)\" "
            "size=\"50\"><br><br><button type=\"submit\">subscribe</button></form>";
    html += "<p><small>or <a href=\"/add\">add a single site</a></small></p>";
  } else {
    html = "<h1>add url</h1><p>Add a site to your index</p>";
    html += "<form method=\"post\" action=\"/add\">" + csrf_field();
    html += "<input name=\"url\" placeholder=\"https://example.com\" size=\"50\"><br><br>";
    html += "<input name=\"note\" placeholder=\"why are you saving this? (optional)\" "
            "size=\"50\"><br><br>";
    html += "<input name=\"tags\" placeholder=\"tags (comma-separated, e.g. solarpunk, mesh)\" "
            "size=\"50\"><br><small>tag: private to exclude from sharing</small><br><br>";
    html += "<button type=\"submit\">index</button></form>";
    html += "<p><small>or <a href=\"/feeds\">follow a site's feed</a>, so each new post is added</small></p>";
  }
  html += "<p>";
  html += msg;
  html += "</p><a href=\"/\">back</a>";
  return respond(action_type == "subscribe" ? "subscribe" : "add url", html);
}

Response handle_add_page(const FormValues& query) {
  const std::string* type = query.first("type");
  return handle_add_form("", type != nullptr && *type == "subscribe" ? "subscribe" : "index");
}

Response handle_add_submit(const WebContext& context, const FormValues& body) {
  const std::string input_type = body.first_or("input_type", "url");
  const std::string given(trim_white_space(body.first_or("url")));
  std::string url = given;
  const TypedDestHash typed_dest = read_dest_hash(std::string(trim_white_space(body.first_or("reticulum_dest"))));
  const std::string& reticulum_dest = typed_dest.digits;
  const std::string note = clean_form_text(body.first_or("note"));
  const std::string tags = clean_form_text(body.first_or("tags"));

  if (input_type == "url") {
    if (url.empty()) return handle_add_form("URL is required.");
    url = clean_url(url);  // an unreadable port is not the site's fault: it escapes
    if (!is_web_address(url)) return handle_add_form("URL must start with http:// or https://");
  } else {
    if (reticulum_dest.empty()) return handle_add_form("Reticulum destination hash is required.");
    if (typed_dest.fault != DestHashFault::NONE) {
      return handle_add_form("Invalid reticulum destination hash. Must be 32 hex characters.");
    }
    url = "reticulum:" + reticulum_dest;
  }

  try {
    const IndexedPage saved = index_entry(context.page_fetch, {url, note, reticulum_dest, given, tags});
    // A document with no text Moorlet reads is saved all the same, from its
    // address; the person learns why its text is missing.
    std::string msg = saved.without_text.empty() ? "Indexed: " + esc(url)
                                                 : "Saved without text (" + esc(saved.without_text) + "): " + esc(url);
    if (saved.plain_http) msg += PLAIN_HTTP_NOTE;
    return handle_add_form(msg);
  } catch (const InvalidValue& error) {
    return handle_add_form("Error: " + esc(error.what()));
  } catch (const std::exception& error) {
    // Any other failure comes from the site or the database; the page's own
    // message is all the user can act on.
    const std::string_view text = error.what();
    if (looks_blocked(text)) return manual_entry_form(url, note, tags);
    return handle_add_form("Error: could not fetch or index that URL. " +
                           esc(first_chars(text, ERROR_CHARS)));
  }
}

Response handle_add_manual_submit(const FormValues& body) {
  std::string url(trim_white_space(body.first_or("url")));
  const std::string note = clean_form_text(body.first_or("note"));
  const std::string tags = clean_form_text(body.first_or("tags"));
  const std::string title = clean_form_text(body.first_or("manual_title"));
  const std::string description = clean_form_text(body.first_or("manual_description"));

  if (url.empty()) return handle_add_form("URL is required.");
  url = clean_url(url);
  // The same addresses the add form takes: the address becomes a link on
  // every page that lists the page, and a script address would run there.
  if (!is_web_address(url)) return handle_add_form("URL must start with http:// or https://");
  // A web address needs a site: a page saved without one leads nowhere.
  try {
    check_url_host(url);
  } catch (const InvalidValue& error) {
    return handle_add_form("Error: " + esc(error.what()));
  }
  if (title.empty() || description.empty()) {
    return handle_add_form("Title and description are required for manual entry.");
  }

  // A known URL keeps its id, links and reticulum_dest: only what the user
  // typed replaces what a fetch had stored.
  PageToStore page;
  page.url = url;
  page.title = title;
  page.body = description;
  page.summary = first_chars(description, SUMMARY_CHARS);
  page.note = note;
  page.tags = tags;
  page.source = PageSource::TYPED;
  store_page(page);
  return handle_add_form("Added manually: " + address_link(url, title));
}

}  // namespace moorlet
