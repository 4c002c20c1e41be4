// The import form and the reading of a pasted list. The input is outside
// text, so nothing in it is trusted: a value of the wrong kind in one entry
// costs that entry (it is counted as an error) and never the whole request,
// and the text of an indexing failure is not shown, since it may carry
// whatever the fetched site answered.
#include "web/transfer/import_page.h"

#include <exception>
#include <string>
#include <vector>

#include "base/text.h"
#include "web/kit/csrf.h"
#include "web/kit/form_text.h"
#include "web/kit/json.h"
#include "web/kit/responses.h"
#include "web/kit/without_text_note.h"
#include "web/transfer/bookmark_import.h"

namespace moorlet {

namespace {

// Reads `key` of an entry: "" when absent, nullptr when present but not text.
const std::string* text_member(const ordered_json& entry, const char* key) {
  static const std::string EMPTY;
  auto it = entry.find(key);
  if (it == entry.end()) return &EMPTY;
  return it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

Response handle_import_form(std::string_view msg, std::string_view bookmark_msg) {
  std::string html =
      "<h1>import</h1><p>Paste the contents of a moorlet export file (JSON).</p>"
      "<form method=\"post\" action=\"/import\">";
  html += csrf_field();
  html +=
      "<textarea name=\"data\" rows=\"12\" cols=\"60\" "
      "placeholder='[{\"url\": \"...\", \"note\": \"...\"}]'></textarea><br><br>"
      "<button type=\"submit\">import</button></form>";
  html += "<p>";
  html += msg;
  html += "</p>";
  html += bookmark_import_section(bookmark_msg);
  html += "<a href=\"/pages\">back</a>";
  return respond("import", html);
}

Response import_pages(const FormValues& body, const ListIndexer& index_list) {
  const std::string data(trim_white_space(body.first_or("data")));
  if (data.empty()) return handle_import_form("Paste JSON data.");

  const ordered_json entries = ordered_json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (entries.is_discarded()) return handle_import_form("Invalid JSON.");
  if (!entries.is_array()) return handle_import_form("Expected a JSON array.");
  if (entries.size() > IMPORT_LIMIT) {
    return handle_import_form("Too many entries. Maximum is " + std::to_string(IMPORT_LIMIT) +
                              ".");
  }

  int imported = 0;
  int errors = 0;
  std::vector<IndexEntry> to_index;
  for (const ordered_json& entry : entries) {
    if (!entry.is_object()) {
      ++errors;
      continue;
    }
    const std::string* url = text_member(entry, "url");
    const std::string* note = text_member(entry, "note");
    if (url == nullptr || note == nullptr) {
      ++errors;
      continue;
    }
    std::string address(trim_white_space(*url));
    if (address.empty()) continue;
    to_index.push_back({std::move(address), clean_form_text(*note), ""});
  }
  // Any failure of one entry (an unusable or blocked address, a site that
  // does not answer, a locked database) is counted, and the next entry gets
  // its chance.
  WithoutTextNote without_text;
  index_list(to_index, [&](size_t i, const IndexOutcome& outcome) {
    if (outcome.error) {
      ++errors;
      return;
    }
    ++imported;
    if (!outcome.without_text.empty()) without_text.add(to_index[i].url, outcome.without_text);
  });
  return handle_import_form("Imported " + std::to_string(imported) + " page(s). " + std::to_string(errors) +
                            " error(s)." + without_text.html());
}

Response import_pages(const FormValues& body, const PageIndexer& index_page) {
  return import_pages(body, [&](std::span<const IndexEntry> entries, const IndexDone& on_done) {
    for (size_t i = 0; i < entries.size(); ++i) {
      IndexOutcome outcome;
      try {
        index_page(entries[i].url, entries[i].note);
      } catch (...) {
        outcome.error = std::current_exception();
      }
      on_done(i, outcome);
    }
  });
}

}  // namespace moorlet
