// Which of a friend's URLs the user has saved already: the browse page
// marks those as indexed and "import all new" passes over them.
//
// Works on the caller's connection; thread-safe as long as it is.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace moorlet {

class Connection;

// The members of `urls` that equal the URL of a saved page, byte for byte.
// Each is looked up through the unique index on pages.url, so the answer is
// exact however many pages the library holds.
std::unordered_set<std::string> already_indexed(const std::vector<std::string>& urls,
                                                Connection& db);

}  // namespace moorlet
