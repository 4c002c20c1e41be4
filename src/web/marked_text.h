// Text with the words of a search marked in it, from the full-text engine's
// snippet() and highlight(), made safe to show.
//
// The engine marks matches by putting chosen texts around them; here the
// marks are two private-use characters. A saved page may hold those very
// characters, and the engine cannot tell them from its own marks, so a
// caller that finds them in the stored text asks the engine a second time
// with two other characters: wherever the two answers differ, a mark was
// inserted; wherever they agree, it is the page's own text, and any mark
// character there is dropped. What comes out holds the marks only where the
// engine put them, and marked_html escapes everything else.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// The first pair of marks (U+E000, U+E001) and the second (U+E002, U+E003).
inline constexpr std::string_view MARK_OPEN = "\uE000";
inline constexpr std::string_view MARK_CLOSE = "\uE001";
inline constexpr std::string_view SECOND_MARK_OPEN = "\uE002";
inline constexpr std::string_view SECOND_MARK_CLOSE = "\uE003";

// `marked` (the engine's answer with the first pair of marks) as text in
// which MARK_OPEN and MARK_CLOSE stand only for the engine's marks.
// `second` is the same answer with the second pair, needed when the stored
// text holds MARK_OPEN or MARK_CLOSE itself (else pass nothing). Answers that
// do not line up, which the engine never gives, come out with no marks.
std::string own_marks(std::string_view marked, std::optional<std::string_view> second);

// `text` without MARK_OPEN and MARK_CLOSE: stored text shown unmarked.
std::string without_marks(std::string_view text);

// `marked` (from own_marks) as HTML: the text escaped with esc, each marked
// span inside <mark>...</mark>. The tags always pair up: a stray close mark is
// dropped and an open one is closed at the end. With `carried`, a span may
// run on from one call to the next (paragraphs of one text): the call opens
// with <mark> when *carried is true and, when it ends inside a span, closes it
// and sets *carried to true (false otherwise).
std::string marked_html(std::string_view marked, bool* carried = nullptr);

}  // namespace moorlet
