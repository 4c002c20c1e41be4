// Your saved pages as a feed: GET "/feed.atom", an Atom 1.0 feed of the
// newest SAVED_FEED_SIZE saved pages (newest saved first), and
// "/feed.atom?tag=NAME" for the pages of one tag. Each entry has the page's
// title, address, saved time (last_modified), tags as categories, note
// (as content) and summary. Like the shared site list, it never holds a page
// tagged "private".
//
// Thread-safe: reads on a pooled connection of its own.
#pragma once

#include <cstdint>

#include "records/records.h"

namespace moorlet {

inline constexpr int64_t SAVED_FEED_SIZE = 50;

Response handle_saved_feed(const FormValues& query);

}  // namespace moorlet
