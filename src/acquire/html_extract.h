// Extraction of what the index stores from a page's HTML: the title, the
// visible text, the same-site links with their labels, and the description
// from the meta elements. Also the block check that recognises the challenge
// and refusal pages content-delivery networks show to automated clients.
//
// All tree walks are iterative, so nesting depth costs heap, not stack.
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "acquire/fetched_page.h"

namespace moorlet {

// Endings of link targets that are not pages.
inline constexpr std::array<std::string_view, 14> SKIP_EXT = {
    ".png", ".jpg", ".jpeg", ".gif", ".svg", ".pdf", ".zip",
    ".mp3", ".mp4", ".css",  ".js",  ".ico", ".xml", ".json"};

// Link paths that lead to wiki machinery rather than content.
inline constexpr std::array<std::string_view, 8> NAMESPACE_MARKERS = {
    "/special:", "/talk:", "/user:", "/wikipedia:", "/help:", "/portal:", "/file:", "/category:"};

// Phrases of challenge and refusal pages, matched in the lower-cased body.
inline constexpr std::array<std::string_view, 5> BLOCK_MARKERS = {
    "just a moment", "cloudflare", "enable javascript and cookies", "request rejected",
    "access denied"};

// Elements whose contents are not part of a page's text.
inline constexpr std::array<std::string_view, 7> REMOVED_ELEMENTS = {
    "script", "style", "nav", "footer", "header", "noscript", "aside"};

// Longest link label kept, in characters.
inline constexpr std::size_t MAX_LABEL_CHARS = 200;

// Extracts title, body, links and description from `html`, the page found at
// `page_url` (the URL finally fetched, after redirects):
//  - links: every <a href> in document order, before anything is removed;
//    the href resolved against page_url and cut at "#"; kept only when its
//    network location equals page_url's exactly, it does not end (in any
//    letter case) with a SKIP_EXT entry, it has no query and no "action=",
//    its lower-cased path holds no NAMESPACE_MARKERS entry, and it is neither
//    a repeat nor page_url itself. The label is the element's own text (text
//    nodes trimmed and joined without separator) or else the URL, cut to
//    MAX_LABEL_CHARS characters;
//  - description: the longest trimmed content of a <meta name="description">,
//    or the first <meta property="og:description"> when no description came
//    before it;
//  - then REMOVED_ELEMENTS go, with all they contain;
//  - title: the first remaining <title> element's single text node, trimmed,
//    or page_url when there is no such element or it holds no or mixed content;
//  - body: every remaining text node, trimmed, empty ones dropped, joined by
//    one space (the title's text included).
// Throws InvalidValue when the markup is too complex to parse in time
// (html_document.h).
FetchedPage extract_page(std::string_view html, std::string_view page_url);

// True when a response is a challenge or refusal page: its status is 403, or
// its text holds any BLOCK_MARKERS phrase in any letter case.
bool is_blocked_response(std::string_view html, int status_code);

}  // namespace moorlet
