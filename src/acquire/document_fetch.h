// The PageFetch the program saves pages with: fetch_document (fetcher.h)
// with the PDF reader start-up found, the data directory's spool folder and
// the "largest document" setting, read anew for every fetch as every
// setting is.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "acquire/fetcher.h"
#include "acquire/indexer.h"

namespace moorlet {

// The setting "largest document", in MiB; DEFAULT_MAX_DOCUMENT when unset.
inline constexpr const char* MAX_DOCUMENT_SETTING = "max_document_mib";
// What the setting may hold: at least a page's 16 MiB (a smaller largest
// document would refuse PDFs a page may be), at most 1 GiB.
inline constexpr std::size_t MIN_DOCUMENT_MIB = 16;
inline constexpr std::size_t MAX_DOCUMENT_MIB = 1024;

// `text` read as a value of the setting: a whole number (digits alone) from
// MIN_DOCUMENT_MIB to MAX_DOCUMENT_MIB; nothing for anything else.
std::optional<std::size_t> document_mib(std::string_view text);

// The setting's value in bytes; a stored value that document_mib refuses
// counts as unset.
std::size_t largest_document();

// Fetches with `options`, its max_document taken from the setting on each
// call; names are resolved by the system resolver.
PageFetch document_fetch(DocumentOptions options);

}  // namespace moorlet
