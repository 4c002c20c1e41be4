// The settings page and its three forms. The page is one long form (name,
// sharing, mesh, search switches, template) so that everything is saved
// together, followed by the bookmarklet and two small forms of their own.
// Values shown are escaped; the template is stored exactly as typed apart
// from its line ends, since it is the user's own HTML.
#include "web/settings/settings_page.h"

#include <string>

#include "base/escape.h"
#include "base/text.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "web/kit/csrf.h"
#include "web/kit/form_text.h"
#include "web/kit/page_language.h"
#include "web/kit/responses.h"
#include "web/kit/settings_mesh.h"
#include "web/kit/templates.h"
#include "web/library/bookmarklet.h"
#include "web/link_health/link_check_schedule.h"
#include "web/settings/document_settings.h"
#include "web/link_health/link_health_pages.h"

namespace moorlet {

namespace {

constexpr std::string_view SAVED_MESSAGE =
    "Saved. Restart Moorlet for mesh network changes to take effect.";
constexpr std::string_view RESET_MESSAGE = "Template reset to default.";
constexpr std::string_view VACUUM_MESSAGE = "Database vacuumed.";

// The four flags of the form, in the order they are stored.
constexpr std::string_view FLAGS[] = {"sharing_enabled", "semantic_search", "use_reranker",
                                      "compress_embeddings"};

// Toggles the two dependent boxes when semantic search is ticked or unticked.
// It leaves the compression box alone: that one is enabled only after saving.
// The dimmed block is marked disabled as a whole, for screen readers (and
// for contrast checkers, which hold inactive parts to no contrast).
constexpr std::string_view SEMANTIC_TOGGLE_SCRIPT =
    "var d=!this.checked;document.getElementById('reranker').disabled=d;"
    "var x=document.getElementById('ai-extras');x.style.opacity=d?'0.4':'1';"
    "x.setAttribute('aria-disabled',d)";

// Whether the box of `flag` shows ticked; `typed` as for shown_setting.
bool ticked(const FormValues* typed, std::string_view flag) {
  return typed != nullptr ? typed->contains(flag) : get_flag(flag, false);
}

std::string checked(const FormValues* typed, std::string_view flag) {
  return ticked(typed, flag) ? " checked" : "";
}

// A browser sends CR LF between lines of a textarea; the template is kept
// with LF only, so it reads the same whichever way it arrived.
std::string lf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The bookmarklet: opens the bookmark endpoint of this instance in a small
// window, with the address of the page it is clicked on, and the window
// shows the answer. A window, not fetch(): browsers refuse a script on a
// public site any request to this machine's loopback address, while a
// window the click opens is an ordinary navigation. When the browser refuses
// the window, the reading tab goes to the endpoint instead. The address
// names the port the server really listens on, which start-up may have
// moved off the default.
std::string bookmarklet(const std::string& token, int http_port) {
  return "javascript:void(function(){var u='http://localhost:" + std::to_string(http_port) +
         "/bookmark?url='+encodeURIComponent(location.href)+'&token=" + token +
         "&view=window';if(!window.open(u,'moorlet_bookmark','popup,width=520,height=280'))"
         "location.href=u}())";
}

// The settings page; `typed` as for shown_setting.
Response settings_page(const WebContext& context, std::string_view msg, const FormValues* typed) {
  const std::string site_name = typed != nullptr ? typed->first_or("site_name") : get_site_name();
  const bool semantic = typed != nullptr ? typed->contains("semantic_search") : semantic_search_enabled();
  const std::string disabled = semantic ? "" : " disabled";
  const std::string dimmed = semantic ? "" : " style=\"opacity:0.4\" aria-disabled=\"true\"";
  std::string template_text;  // the form field is named "template", not after its setting
  if (typed != nullptr) {
    template_text = typed->first_or("template");
  } else {
    template_text = get_setting("custom_template", "");
    if (template_text.empty()) template_text = DEFAULT_TEMPLATE;
  }
  const std::string token = get_bookmark_token();

  std::string html =
      "<h1>customize</h1><h2>name your search engine</h2><form method=\"post\" action=\"/style\">";
  html += csrf_field();
  html += "<input name=\"site_name\" value=\"" + esc(site_name) +
          "\" placeholder=\"moorlet\" size=\"30\" aria-label=\"name of your search engine\"><br><br>";
  html += language_settings_html(typed);
  html +=
      "<h2>sharing</h2><label><input type=\"checkbox\" name=\"sharing_enabled\" value=\"1\"" +
      checked(typed, "sharing_enabled") +
      "> share your site list publicly at /api/sites</label><br><br>";
  html += mesh_settings_html(typed);
  html += document_settings_html(typed);
  html += "<h2>search</h2><h3>ai</h3><label><input type=\"checkbox\" name=\"semantic_search\" "
          "value=\"1\"" +
          std::string(semantic ? " checked" : "") + " onchange=\"" + std::string(SEMANTIC_TOGGLE_SCRIPT) +
          "\"> semantic search (similarity matching)</label><br>";
  html +=
      "<small>Needs the ONNX Runtime model runtime, a tokenizer and the hnswlib "
      "nearest-neighbour index. Downloads ~30MB of models on first use.</small><br><br>";
  html += "<div id=\"ai-extras\"" + dimmed + ">";
  html += "<label><input type=\"checkbox\" id=\"reranker\" name=\"use_reranker\" value=\"1\"" +
          checked(typed, "use_reranker") + disabled +
          "> cross-encoder reranking (more accurate)</label><br><small>Uses a 22MB model. Adds "
          "~50ms per search. Disable for faster results.</small><br><br>";
  html += "<label><input type=\"checkbox\" name=\"compress_embeddings\" value=\"1\"" +
          checked(typed, "compress_embeddings") + disabled +
          "> compress embeddings (50% storage savings)</label><br><small>Saves ~50% on storage "
          "for embeddings. Slight quality reduction at large scale.</small><br><br>";
  html += "<a href=\"/reindex\">manage semantic index</a><br><br></div>";
  html += "<h2>custom html</h2><p>Edit the full page template. Use <code>" + esc(CONTENT_MARKER) +
          "</code> where page content should appear.</p>";
  html += "<textarea name=\"template\" rows=\"20\" cols=\"60\" aria-label=\"page template\">" +
          esc(template_text) +
          "</textarea><br><br><button type=\"submit\">save</button></form>";
  html +=
      "<h2>bookmarklet</h2><p>Drag this link to your bookmarks bar. Click it on any page to "
      "index it instantly.</p><p><a href=\"" +
      bookmarklet(token, context.http_port) + "\">+ save to " + esc(site_name) + "</a></p>";
  html += check_schedule_section();
  html += "<h2>reset</h2><form method=\"post\" action=\"/style/reset\">" + csrf_field() +
          "<button type=\"submit\">reset template to default</button></form>";
  html += "<h2>maintenance</h2><form method=\"post\" action=\"/style/vacuum\">" + csrf_field() +
          "<button type=\"submit\">vacuum database</button></form>";
  html += "<p>";
  html += msg;
  html += "</p><a href=\"/\">back</a>";
  return respond("customize", html, 200, /*use_default=*/true);
}

}  // namespace

Response handle_style_form(const WebContext& context, std::string_view msg) {
  return settings_page(context, msg, nullptr);
}

Response handle_style_submit(const WebContext& context, const FormValues& body) {
  // Checked before anything is stored, so a refused form changes nothing;
  // the page shows the form as it was typed, to be mended and sent again.
  if (const std::string refusal = mesh_settings_refusal(body); !refusal.empty()) {
    return settings_page(context, refusal, &body);
  }
  if (const std::string refusal = language_settings_refusal(body); !refusal.empty()) {
    return settings_page(context, refusal, &body);
  }
  if (const std::string refusal = document_settings_refusal(body); !refusal.empty()) {
    return settings_page(context, refusal, &body);
  }
  const std::string template_text = lf_line_ends(body.first_or("template"));
  // Every page carries the name: it is stored without control characters,
  // as what is typed for a page is.
  std::string site_name = clean_form_text(body.first_or("site_name", "moorlet"));
  if (site_name.empty()) site_name = "moorlet";

  // The plain default page, give or take surrounding white space, means "no
  // custom template": storing it would freeze the page without the
  // navigation bar of the built-in layout.
  const bool is_default = trim_white_space(template_text) == trim_white_space(DEFAULT_TEMPLATE);
  set_setting("custom_template", is_default ? "" : template_text);
  set_setting("site_name", site_name);
  save_language_settings(body);
  // Unticked and disabled boxes are not sent at all.
  for (std::string_view flag : FLAGS) set_setting(flag, body.contains(flag) ? "1" : "0");
  save_mesh_settings(body);
  save_document_settings(body);
  return handle_style_form(context, SAVED_MESSAGE);
}

Response handle_style_reset(const WebContext& context) {
  set_setting("custom_template", "");
  return handle_style_form(context, RESET_MESSAGE);
}

Response handle_style_vacuum(const WebContext& context) {
  vacuum_db();
  return handle_style_form(context, VACUUM_MESSAGE);
}

Response handle_check_schedule_submit(const WebContext& context, const FormValues& body) {
  const bool weekly = body.first_or("link_check_schedule") == SCHEDULE_WEEKLY;
  set_setting(LINK_CHECK_SCHEDULE_KEY, weekly ? SCHEDULE_WEEKLY : SCHEDULE_OFF);
  return handle_style_form(context, "Link check schedule saved.");
}

}  // namespace moorlet
