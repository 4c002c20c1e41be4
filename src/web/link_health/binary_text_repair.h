// Mending pages saved before documents were told apart from web pages: a PDF
// saved then has the PDF's raw syntax as its text ("%PDF-1.5", objects,
// compressed bytes), which showed up as its snippet, its cached copy and the
// text friends receive. Once per database, in the background after start-up,
// each such page is refreshed (refresh_page: its tags and note stay, its text
// becomes the PDF's). One whose site no longer gives it keeps its title but
// loses the binary text, and its failed refresh is recorded as its check, so
// the library's "broken" filter lists it for a later refresh.
//
// Thread-safe: works on pooled connections of its own.
#pragma once

#include <string>

#include "web/kit/web_context.h"

namespace moorlet {

// Where the outcome is kept once the repair has run: "found,refreshed,cleared".
inline constexpr const char* BINARY_TEXT_REPAIR_SETTING = "binary_text_repair";

// How the repair went.
struct BinaryTextRepair {
  int found = 0;      // pages whose text was a PDF's syntax
  int refreshed = 0;  // of them, fetched again and stored with their text
  int cleared = 0;    // of them, left without text, their site failing
};

// Runs the repair with `fetch` (pages one after another) and records the
// outcome, added to what earlier runs recorded; returns it. A run finds only
// the pages no earlier run repaired.
BinaryTextRepair repair_binary_text(const PageFetch& fetch);

// Starts repair_binary_text on a thread of its own unless a run has ended
// (the setting is set); its failures are reported on standard error and end
// it, and the next start tries again.
void start_binary_text_repair(const WebContext& context);

// The recorded outcome, for the about page; nothing (found 0) before it ran.
BinaryTextRepair binary_text_repair_outcome();

}  // namespace moorlet
