// A parsed HTML document: gumbo's lenient HTML5 parse of arbitrary, possibly
// broken markup into an element tree (attribute names lower-cased).
//
// Hostile markup is contained three ways:
//  - The tree's memory comes from an arena owned by the document and is
//    released in one piece. gumbo's own clean-up walks the tree recursively,
//    which a deeply nested page turns into a stack overflow.
//  - Parse errors are not recorded: nobody reads them, and on broken markup
//    gumbo copies the whole open-element stack into every one of them
//    (100,000 unclosed elements took 23 GB).
//  - The parse runs on a CPU-time budget. gumbo does work proportional to the
//    nesting depth for many tokens and to the attribute count for each
//    attribute, so 200 KB of nested <div> elements keep it busy for ten
//    seconds and 16 MiB would take hours. When the budget runs out the parse
//    is abandoned (the arena holds everything it built) and the constructor
//    throws.
//
// Not thread-safe; a document is read by one thread at a time. Move-only.
#pragma once

#include <gumbo.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace moorlet {

// CPU time one parse may take. A 16 MiB page of ordinary markup, the largest
// the fetcher accepts, parses in about a second (bench/bench_extract.cpp).
inline constexpr std::chrono::milliseconds MAX_PARSE_CPU{10'000};

class HtmlDocument {
 public:
  // Parses `html` (UTF-8; invalid bytes are read as U+FFFD). Node fields
  // that point into the source (original_text and the like) are valid only
  // while `html` is; everything else lives in the document.
  // Throws InvalidValue when the parse needs more than `cpu_budget` of CPU
  // time, std::bad_alloc when memory runs out.
  explicit HtmlDocument(std::string_view html,
                        std::chrono::milliseconds cpu_budget = MAX_PARSE_CPU);
  ~HtmlDocument();
  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The document node; valid while this object lives.
  const GumboNode* root() const { return output_->document; }

  // Bytes the parse has taken from the arena.
  std::size_t arena_bytes() const;

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;  // lives in the arena
};

}  // namespace moorlet
