// Text cut into tokens by the full-text engine's own tokenizers, so that code
// outside SQL can speak of words exactly as an FTS5 index holds them: folded
// to lower case and stripped of diacritics by "unicode61" (the tokenizer of
// pages_fts), or cut into case-folded three-character pieces by "trigram"
// (the link label index).
//
// Thread-safety: a Connection is used by one thread at a time; the tokenizer
// instance lives for one call only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

class Connection;

// The tokens of `text`, in order and with repeats, as the FTS5 tokenizer
// `tokenizer` (created without arguments) gives them for a document. Throws
// DatabaseError when the connection has no FTS5 or no such tokenizer.
std::vector<std::string> fts_tokens(Connection& db, std::string_view tokenizer, std::string_view text);

}  // namespace moorlet
