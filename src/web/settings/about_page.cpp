// The about page. Its counts are plain COUNTs, read on each visit; the page
// is visited rarely enough that keeping them elsewhere would not pay.
#include "web/settings/about_page.h"

#include <cstdint>
#include <string>

#include "base/escape.h"
#include "storage/database.h"
#include "storage/search_words.h"
#include "storage/settings.h"
#include "web/jobs/job_page.h"
#include "web/kit/responses.h"
#include "web/link_health/binary_text_repair.h"

namespace moorlet {

// Builds the about page as one HTML string, top to bottom, from settings, database counts and the
// state of background work. The settings and counts are read first, then the string grows section
// by section. Some sections appear only when there is something to tell: an index build still
// under way, PDF texts that were repaired, a stored destination hash. Stored values and numbers go
// through esc before they join the markup.
Response handle_about(const WebContext& context) {
  const std::string site_name = get_site_name();
  const std::string dest_hash = get_setting("dest_hash", "");
  const bool sharing = get_flag("sharing_enabled", false);
  int64_t pages = 0, tags = 0, subscriptions = 0;
  SearchWordsProgress words;
  {
    // The inner block ends this connection's life before any HTML is built, so it is not held
    // while later calls such as last_job_paragraph run. The counts and the build progress are
    // declared outside so that they outlive it.
    PooledConnection db = get_db();
    words = search_words_progress(*db);
    pages = db->query_integer("SELECT COUNT(*) FROM pages");
    // Counts tags in use: a tag on three pages has three rows here but counts once, and a tag on
    // no page has no row and is left out.
    tags = db->query_integer("SELECT COUNT(DISTINCT tag_id) FROM page_tags");
    subscriptions = db->query_integer("SELECT COUNT(*) FROM subscriptions");
  }

  std::string html = "<h1>" + esc(site_name) +
                     "</h1><p>A personal search engine, built for the slow web.</p>";
  html +=
      "<p>Moorlet is about taking back the internet: no algorithms, no ads, no tracking. "
      "Only pages that people chose by hand, shared freely across a mesh network.</p>";
  html += "<ul><li><b>" + esc(pages) + "</b> page(s) indexed</li><li><b>" + esc(tags) +
          "</b> tag(s)</li><li><b>" + esc(subscriptions) + "</b> subscription(s)</li></ul>";
  // The first build of the index for every script, on a file from before it.
  if (words.building) {
    html += "<p class=\"words-build\">Building the index for every script: <b>" + esc(words.done) + "</b> of <b>" +
            esc(words.total) + "</b> pages and friends' entries. Until it is done, search matches as before.</p>";
  }
  // Pages saved by an older version with a PDF's raw syntax as their text.
  if (const BinaryTextRepair repair = binary_text_repair_outcome(); repair.found > 0) {
    html += "<p><small>" + esc(repair.found) + " page(s) saved by an older version with a PDF's raw syntax as "
            "their text: " + esc(repair.refreshed) + " read again as PDFs, " + esc(repair.cleared) +
            " left without text (their site failed; refresh them later).</small></p>";
  }
  html += sharing
              ? "<p>This instance shares its index publicly. Subscribe to join the network.</p>"
              : "<p>This instance is private.</p>";
  // Depends on the hash alone, not on the sharing flag, which only picks the sentence above. An
  // unset hash reads as "" and drops the whole block.
  if (!dest_hash.empty()) {
    html +=
        "<h2>subscribe</h2><p>To subscribe to this instance, add this destination hash in your "
        "Moorlet:</p><pre>" +
        esc(dest_hash) + "</pre>";
  }
  // Appended without esc, so it has to be finished HTML with its own values already escaped.
  html += last_job_paragraph(context);
  html +=
      "<h2>what is the slow web?</h2><p>The slow web chooses intention over speed, human "
      "curation over algorithmic feeds, privacy over surveillance and community over "
      "corporations. Every page in this index was saved by a person who found it valuable.</p>";
  html +=
      "<h2>how it works</h2><ul>"
      "<li>Save pages with the bookmarklet or at <a href=\"/add\">/add</a>.</li>"
      "<li>Search your personal index; your queries never leave your machine.</li>"
      "<li>Subscribe to friends over Reticulum: encrypted, decentralised, and working without "
      "the internet.</li>"
      "<li>Tag and organise your collection into curated lists.</li></ul>";
  html +=
      "<p><a href=\"/\">search</a> | <a href=\"/pages\">browse</a> | <a href=\"/tags\">tags</a></p>";
  return respond("about", html);
}

}  // namespace moorlet
