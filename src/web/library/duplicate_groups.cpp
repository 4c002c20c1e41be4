// Groups of duplicate pages (see duplicate_groups.h). SQLite finds the keys
// held by more than one page in one pass over each key's index; the groups
// are then joined here with a union-find over those few pages.
#include "web/library/duplicate_groups.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "storage/database.h"

namespace moorlet {

namespace {

// The sets of pages that share one key, for the key column `column`.
std::vector<std::vector<int64_t>> shared_keys(Connection& db, std::string_view column) {
  const std::string name(column);
  Statement select = db.prepare("SELECT group_concat(page_id) FROM page_keys WHERE " + name +
                                " IS NOT NULL GROUP BY " + name + " HAVING count(*) > 1");
  std::vector<std::vector<int64_t>> sets;
  while (select.step()) {
    const std::string ids = select.text(0);
    std::vector<int64_t> set;
    const char* at = ids.data();
    const char* end = ids.data() + ids.size();
    while (at < end) {
      int64_t id = 0;
      auto [next, error] = std::from_chars(at, end, id);
      if (error != std::errc()) break;
      set.push_back(id);
      at = next + 1;  // past the ","
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

// Union-find over page ids, with path compression.
class PageSets {
 public:
  int64_t root(int64_t id) {
    parent_.try_emplace(id, id);
    int64_t top = id;
    while (parent_[top] != top) top = parent_[top];
    while (parent_[id] != top) id = std::exchange(parent_[id], top);
    return top;
  }
  void join(const std::vector<int64_t>& ids) {
    const int64_t first = root(ids.front());
    for (std::size_t i = 1; i < ids.size(); ++i) {
      const int64_t other = root(ids[i]);
      parent_[other] = first;
    }
  }
  const std::unordered_map<int64_t, int64_t>& members() const { return parent_; }

 private:
  std::unordered_map<int64_t, int64_t> parent_;  // id -> parent id; a root is its own
};

}  // namespace

std::vector<DuplicateGroup> find_duplicate_groups(Connection& db) {
  const auto by_address = shared_keys(db, "url_key");
  const auto by_text = shared_keys(db, "content_hash");

  PageSets sets;
  for (const auto& ids : by_address) sets.join(ids);
  for (const auto& ids : by_text) sets.join(ids);

  std::map<int64_t, DuplicateGroup> groups;  // by root
  std::vector<int64_t> ids;
  for (const auto& entry : sets.members()) ids.push_back(entry.first);
  for (int64_t id : ids) groups[sets.root(id)].ids.push_back(id);
  for (const auto& shared : by_address) groups[sets.root(shared.front())].same_address = true;
  for (const auto& shared : by_text) groups[sets.root(shared.front())].same_text = true;

  std::vector<DuplicateGroup> out;
  out.reserve(groups.size());
  for (auto& [root, group] : groups) {
    std::sort(group.ids.begin(), group.ids.end());
    out.push_back(std::move(group));
  }
  std::sort(out.begin(), out.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    return a.ids.back() > b.ids.back();
  });
  return out;
}

}  // namespace moorlet
