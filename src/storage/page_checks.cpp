// Link check results (see page_checks.h).
#include "storage/page_checks.h"

namespace moorlet {

namespace {

constexpr const char* CHECK_COLUMNS = "checked, outcome, status, moved_to, reason";

PageCheck read_check(const Statement& row, int first) {
  return PageCheck{row.text(first), row.text(first + 1), static_cast<int>(row.integer(first + 2)),
                   row.text(first + 3), row.text(first + 4)};
}

}  // namespace

bool PageCheck::broken() const {
  return outcome == CHECK_GONE || outcome == CHECK_FAILING || outcome == CHECK_UNREACHABLE;
}

void record_page_check(Connection& db, int64_t page_id, const PageCheck& check) {
  // INSERT ... SELECT from pages: a page removed meanwhile gets no row,
  // where a plain insert would fail on the foreign key.
  db.prepare(
        "INSERT INTO page_checks (page_id, checked, outcome, status, moved_to, reason) "
        "SELECT id, ?, ?, ?, ?, ? FROM pages WHERE id = ? "
        "ON CONFLICT(page_id) DO UPDATE SET checked = excluded.checked, "
        "outcome = excluded.outcome, status = excluded.status, "
        "moved_to = excluded.moved_to, reason = excluded.reason")
      .bind_all(check.checked, check.outcome, static_cast<int64_t>(check.status), check.moved_to,
                check.reason, page_id)
      .run();
}

void forget_page_check(Connection& db, int64_t page_id) {
  db.prepare("DELETE FROM page_checks WHERE page_id = ?").bind(1, page_id).run();
}

std::optional<PageCheck> load_page_check(Connection& db, int64_t page_id) {
  Statement select =
      db.prepare(std::string("SELECT ") + CHECK_COLUMNS + " FROM page_checks WHERE page_id = ?");
  select.bind(1, page_id);
  if (!select.step()) return std::nullopt;
  return read_check(select, 0);
}

std::unordered_map<int64_t, PageCheck> load_page_checks(Connection& db, std::span<const int64_t> ids) {
  std::unordered_map<int64_t, PageCheck> out;
  if (ids.empty()) return out;
  CachedStatement select = db.cached(std::string("SELECT page_id, ") + CHECK_COLUMNS +
                                    " FROM page_checks WHERE page_id IN (SELECT value FROM json_each(?))");
  select->bind(1, json_id_array(ids));
  while (select->step()) out.emplace(select->integer(0), read_check(*select, 1));
  return out;
}

}  // namespace moorlet
