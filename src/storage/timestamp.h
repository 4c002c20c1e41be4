// The timestamps stored in the database (a page's `last_modified`, a
// subscription's `last_sync`): local wall-clock time as
// "%Y-%m-%dT%H:%M:%S", with no zone, compared as text.
#pragma once

#include <string>

namespace moorlet {

// The current local time in that form. Safe from any thread.
std::string local_timestamp();

}  // namespace moorlet
