// The search form of text: what the index of every script holds and what a
// query is matched as. Stored text is never changed; this is a view of it
// made for matching only.
//
// Folding: each character takes its Unicode compatibility form and its case
// folding (NFKC_Casefold, per character): full-width Latin and digits become
// ASCII, half-width katakana full-width, ligatures their letters, "ß" "ss",
// and every script with case its folded case.
//
// Segmentation, for scripts written without spaces:
// - Han, hiragana and katakana (one kind of run) and Hangul (another) are cut
//   into single characters (SEARCH_CUT): "東京都庁" is "東 京 都 庁". A word
//   typed as a query is the phrase of its characters, so it is found
//   wherever it stands inside a run, whether or not any dictionary knows it.
//   Two other cuts are kept for the quality benchmark that chose this one:
//   overlapping two-character pieces ("東京 京都 都庁", where a document
//   also holds each run's last character alone, for one-character queries
//   looked up as prefixes) and ICU's dictionary words.
// - Thai, Lao, Khmer and Burmese runs are cut into words by ICU's dictionary
//   word breaker.
// Everything else is cut into words at separators (characters that are not
// letters, digits, marks or private use), as the full-text engine's default
// tokenizer does; that tokenizer cuts each token of the search form again,
// and what it sees in text of spaced scripts is the same words as before.
//
// Bytes that are not UTF-8 are replaced (see base/utf8.h) and the
// replacement character separates words. Time and memory are linear in the
// text; no run is handed to ICU longer than ICU_RUN_LIMIT characters.
//
// Thread-safe: each thread keeps its own ICU break iterator.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

// How Han, kana and Hangul runs are cut. Moorlet indexes with SEARCH_CUT;
// the others are kept for the quality benchmark that chose between them.
enum class CjkCut {
  pieces,            // overlapping two-character pieces
  dictionary_words,  // ICU's dictionary word breaks
  characters,        // each character on its own
};

// The cut the index of every script is made with (and its queries).
inline constexpr CjkCut SEARCH_CUT = CjkCut::characters;

// Which side of a match the text is. Cut into pieces, a document holds each
// run's last character as an extra token; a query holds it only when more
// tokens follow the run (at the end, its phrase must match the pieces of a
// longer run as well). A run of one character is its own token on both
// sides. Other cuts cut both sides alike.
enum class SearchSide { document, query };

// Changes whenever search_form gives another output for any text: an index
// made of the search forms of an earlier version is then made again.
inline constexpr int SEARCH_FORM_VERSION = 1;

// The longest run of Thai, Lao, Khmer or Burmese handed to ICU at once: a
// longer run is cut there first. Dictionary breaking costs grow faster than
// the run, and a real sentence is far shorter than this.
inline constexpr std::size_t ICU_RUN_LIMIT = 1000;

// One token of the search form and the bytes of the original text it was
// made from (for marks in a snippet).
struct SearchToken {
  std::string text;        // folded, as the index holds it
  std::size_t begin = 0;   // byte offset of the first byte it came from
  std::size_t end = 0;     // byte offset just past the last
};

// Calls `emit(token, begin, end)` for each token of `text`, in order.
void for_each_search_token(std::string_view text, SearchSide side, CjkCut cut,
                           const std::function<void(std::string_view, std::size_t, std::size_t)>& emit);

// The tokens of `text`, in order.
std::vector<SearchToken> search_tokens(std::string_view text, SearchSide side, CjkCut cut = SEARCH_CUT);

// The tokens of `text` joined by single spaces: the text the side index
// holds for a column (side document) or the words of a query phrase.
std::string search_form(std::string_view text, SearchSide side = SearchSide::document, CjkCut cut = SEARCH_CUT);

// True when the default tokenizer could see `text` otherwise than its search
// form: it holds a character of a segmented script, or one whose folding is
// more than its simple lower case (full-width forms, "ß", ligatures, final
// sigma, ...). Text for which this is false is matched the same in the
// default index as in the search form, so the side index need not hold it.
bool needs_search_form(std::string_view text);

// True when `text` holds a character of a script that is segmented here
// (Han, kana, Hangul, Thai, Lao, Khmer, Burmese).
bool has_unspaced_script(std::string_view text);

}  // namespace moorlet
