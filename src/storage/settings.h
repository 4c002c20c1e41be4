// The settings store: text keys to text values in the `settings` table. Every
// read goes to the database; nothing is cached. Thread-safe through the pool.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

class Connection;

// The stored value of `key`, or `fallback` when no row exists. A stored empty
// text is returned as it is.
std::string get_setting(std::string_view key, std::string_view fallback = "");

// The same lookup on a connection the caller already holds, so that several
// settings and the caller's own reads share one read transaction.
std::string read_setting(Connection& db, std::string_view key, std::string_view fallback = "");

// Stores `value` under `key` and commits at once.
void set_setting(std::string_view key, std::string_view value);

// The `site_name` setting, default "moorlet".
std::string get_site_name();

// True when the flag setting `key` holds "1" (`fallback` when unset).
bool get_flag(std::string_view key, bool fallback);

// The flag `semantic_search`, off until the settings form stores "1". Every
// reader goes through here, so indexing, search, sync, the warm-up and the
// settings page agree on what an unsaved form means; otherwise the page
// would show the switch off while indexing went to fetch the model.
bool semantic_search_enabled();

// The same flag read on a connection the caller holds, inside its read
// transaction: a search asks on every request, and another pooled connection
// would take the file's read lock once more and read through its own, colder
// cache.
bool semantic_search_enabled(Connection& db);

}  // namespace moorlet
