// The merge of one group of duplicate pages (see duplicates_page.h). The
// removed pages go through delete_page_rows, as a page removed from the
// library does, so their links, tags, chunks, full-text entries and keys go
// with them; the kept page changes as an edit would, except that its
// last_modified moves: its tags and note changed, and a subscriber's delta
// sync only picks up pages whose last_modified moved.
#include "web/library/duplicates_merge.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "base/timestamp.h"
#include "storage/database.h"
#include "storage/tags.h"
#include "web/kit/form_text.h"
#include "web/kit/page_ids.h"
#include "web/kit/responses.h"
#include "web/library/duplicates_page.h"

namespace moorlet {

std::string join_notes(const std::vector<std::string>& notes) {
  std::vector<std::string> kept;
  for (const std::string& raw : notes) {
    std::string note(trim_white_space(raw));
    if (note.empty()) continue;
    bool contained = false;
    for (const std::string& earlier : kept) contained |= earlier.find(note) != std::string::npos;
    if (contained) continue;
    // A note that holds earlier ones replaces the first of them and drops
    // the rest, so the order stays that of the notes it grew from.
    auto inside = [&](const std::string& earlier) { return note.find(earlier) != std::string::npos; };
    auto first = std::find_if(kept.begin(), kept.end(), inside);
    if (first == kept.end()) {
      kept.push_back(std::move(note));
      continue;
    }
    kept.erase(std::remove_if(first + 1, kept.end(), inside), kept.end());
    *first = std::move(note);
  }
  std::string joined;
  for (const std::string& note : kept) {
    if (!joined.empty()) joined += NOTE_SEPARATOR;
    joined += note;
  }
  return joined;
}

Response handle_duplicates_merge(const FormValues& body) {
  // A form may list many ids: the set keeps the check for repeats linear.
  std::vector<int64_t> ids;
  std::unordered_set<int64_t> listed;
  for (const std::string& value : body.all("ids")) {
    std::optional<int64_t> id = parse_integer(value);
    if (!id) return error_page(400);
    if (listed.insert(*id).second) ids.push_back(*id);
  }
  const std::optional<int64_t> keep = parse_integer(body.first_or("keep"));
  if (!keep || !listed.contains(*keep)) return error_page(400);

  PooledConnection db = get_db();
  // The notes and tags are read inside the write transaction that unites
  // them, so that no edit lands between the reading and the writing.
  db->exec("BEGIN IMMEDIATE");
  // The pages still there, the kept one first and the others in id order,
  // which is the order their notes join in.
  Statement select = db->prepare(
      "SELECT id, note FROM pages WHERE id IN (SELECT value FROM json_each(?)) "
      "ORDER BY id != ?, id");
  select.bind_all(json_id_array(ids), *keep);
  std::vector<int64_t> found;
  std::vector<std::string> notes;
  while (select.step()) {
    found.push_back(select.integer(0));
    notes.push_back(select.text(1));
  }
  select.reset();
  if (found.size() < 2 || found.front() != *keep) return redirect("/duplicates");

  std::set<std::string> others_tags;
  for (auto& [id, names] : get_tags_of_pages(found, *db)) {
    if (id != *keep) others_tags.insert(names.begin(), names.end());
  }
  add_page_tags(*keep, std::vector<std::string>(others_tags.begin(), others_tags.end()), *db);
  db->prepare("UPDATE pages SET note = ?, last_modified = ? WHERE id = ?")
      .bind_all(join_notes(notes), local_timestamp(), *keep)
      .run();
  for (std::size_t i = 1; i < found.size(); ++i) delete_page_rows(found[i], *db);
  cleanup_orphaned_tags(*db);
  db->commit();
  return redirect("/duplicates?merged=" + std::to_string(found.size()));
}

}  // namespace moorlet
