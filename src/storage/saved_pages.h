// Finding a saved page by its address.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace moorlet {

class Connection;

// The id of the page saved under `url` on `db`, or none. The lookup is
// finished when this returns, so the caller may write next: a connection
// still holding its read could not take the write lock while another
// connection writes, and the write would fail at once with "database is
// locked".
std::optional<int64_t> page_id_of(std::string_view url, Connection& db);

}  // namespace moorlet
