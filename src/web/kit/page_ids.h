// Page ids as they arrive in form values, and the removal of a saved page,
// shared by the single delete and the bulk delete.
//
// Functions are thread-safe; a Connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace moorlet {

class Connection;

// `text` as a decimal integer: optional white space around an optional sign
// and ASCII digits. Nothing when it is anything else or does not fit in 64
// bits.
std::optional<int64_t> parse_integer(std::string_view text);

// Removes the page with its tag assignments and links (its chunks and its
// full-text entry follow through the schema). An id with no page changes
// nothing. Does not clean up orphaned tags and does not commit.
void delete_page_rows(int64_t page_id, Connection& db);

}  // namespace moorlet
