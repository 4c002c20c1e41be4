// The lookup behind "already indexed". Each URL is one probe of the unique
// index on pages.url; a friend's list holds at most a few thousand sites, so
// this stays cheap and, unlike comparing against a capped read of the
// library, never calls a saved page new.
#include "web/subscriptions/subscription_indexed.h"

#include "storage/database.h"

namespace moorlet {

std::unordered_set<std::string> already_indexed(const std::vector<std::string>& urls,
                                                Connection& db) {
  std::unordered_set<std::string> found;
  Statement probe = db.prepare("SELECT 1 FROM pages WHERE url = ?");
  for (const std::string& url : urls) {
    probe.bind(1, url);
    if (probe.step()) found.insert(url);
    probe.reset();
  }
  return found;
}

}  // namespace moorlet
