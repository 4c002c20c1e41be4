// The export document. Only what is needed to save the pages again goes out:
// the address, the title for the reader of the file, and the user's note.
// Tags, summaries and bodies stay behind; pages tagged "private" are
// exported like all others, since the file is the user's own.
#include "web/export_page.h"

#include <limits>
#include <optional>
#include <string>

#include "storage/database.h"
#include "storage/errors.h"
#include "web/page_ids.h"
#include "web/responses.h"

namespace moorlet {

namespace {

// Rows to skip for `batch`. A negative batch skips nothing; a batch so far
// out that the count would overflow skips everything there is.
int64_t batch_offset(int64_t batch) {
  if (batch <= 0) return 0;
  if (batch > std::numeric_limits<int64_t>::max() / MAX_EXPORT) {
    return std::numeric_limits<int64_t>::max();
  }
  return batch * MAX_EXPORT;
}

}  // namespace

Response handle_export(const FormValues& query) {
  const std::string batch_text = query.first_or("batch", "0");
  const std::optional<int64_t> batch = parse_integer(batch_text);
  if (!batch) throw InvalidValue("Invalid batch number: " + batch_text);

  ordered_json pages = ordered_json::array();
  {
    PooledConnection db = get_db();
    Statement select =
        db->prepare("SELECT url, title, note FROM pages ORDER BY id LIMIT ? OFFSET ?");
    select.bind_all(MAX_EXPORT, batch_offset(*batch));
    while (select.step()) {
      ordered_json page = ordered_json::object();
      page["url"] = select.text(0);
      page["title"] = select.is_null(1) ? ordered_json(nullptr) : ordered_json(select.text(1));
      page["note"] = select.text(2);
      pages.push_back(std::move(page));
    }
  }

  Headers headers;
  headers.set("Content-Disposition", "attachment; filename=moorlet-export.json");
  return json_response(pages, 200, std::move(headers));
}

}  // namespace moorlet
