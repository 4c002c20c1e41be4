// The repair of pages saved with a PDF's syntax as their text (see
// binary_text_repair.h).
#include "web/link_health/binary_text_repair.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "acquire/page_keys.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/settings.h"
#include "web/link_health/link_health.h"

namespace moorlet {
namespace {

// What the old fetcher made of a PDF: its text begins with the header
// "%PDF-1.x" (the markup parser kept the bytes as one text node), and the
// objects follow. A page that only speaks of PDFs does not begin so; pages
// saved since have a doc_type and never match.
std::vector<RefreshTarget> pages_with_pdf_syntax() {
  PooledConnection db = get_db();
  Statement select = db->prepare(
      "SELECT id, url FROM pages WHERE doc_type = '' AND ltrim(substr(body, 1, 64)) LIKE '\\%PDF-_._%' ESCAPE '\\' "
      "AND instr(body, ' obj') > 0 ORDER BY id");
  std::vector<RefreshTarget> pages;
  while (select.step()) pages.push_back({select.integer(0), select.text(1)});
  return pages;
}

// The page keeps its title, note and tags; its text, embeddings and text
// hash go. last_modified moves, so friends receive the emptied text.
void clear_text(const RefreshTarget& page) {
  PooledConnection db = get_db();
  db->prepare("UPDATE pages SET body = '', summary = '', doc_type = 'pdf', last_modified = ? WHERE id = ?")
      .bind_all(local_timestamp(), page.id)
      .run();
  db->prepare("DELETE FROM chunks WHERE page_id = ?").bind(1, page.id).run();
  store_page_keys(page.id, page.url, "", *db);
  db->commit();
}

}  // namespace

BinaryTextRepair repair_binary_text(const PageFetch& fetch) {
  BinaryTextRepair outcome;
  for (const RefreshTarget& page : pages_with_pdf_syntax()) {
    ++outcome.found;
    const RefreshResult result = refresh_page(fetch, page);
    if (result.end == RefreshEnd::STORED) {
      ++outcome.refreshed;
    } else if (result.end == RefreshEnd::FAILED) {
      clear_text(page);
      ++outcome.cleared;
    }
  }
  const BinaryTextRepair before = binary_text_repair_outcome();
  outcome.found += before.found;
  outcome.refreshed += before.refreshed;
  outcome.cleared += before.cleared;
  set_setting(BINARY_TEXT_REPAIR_SETTING, std::to_string(outcome.found) + "," + std::to_string(outcome.refreshed) +
                                              "," + std::to_string(outcome.cleared));
  return outcome;
}

void start_binary_text_repair(const WebContext& context) {
  // Once it has run to its end no such page can appear again: every page
  // saved since records what kind of document it came from.
  if (!get_setting(BINARY_TEXT_REPAIR_SETTING).empty()) return;
  // The search reads every page's opening, so it too stays off start-up's path.
  std::thread([context] {
    try {
      repair_binary_text(context.page_fetch);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "moorlet: refreshing pages saved with a PDF's syntax as text failed: %s\n", error.what());
    }
  }).detach();
}

BinaryTextRepair binary_text_repair_outcome() {
  BinaryTextRepair outcome;
  std::sscanf(get_setting(BINARY_TEXT_REPAIR_SETTING).c_str(), "%d,%d,%d", &outcome.found, &outcome.refreshed,
              &outcome.cleared);
  return outcome;
}

}  // namespace moorlet
