// The line an import's answer adds for the documents it saved without text
// (an image, a PDF that needs a password), each with its address and why,
// so the person knows which saved pages hold no text.
//
// Not thread-safe: one import gathers one note on its own thread.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

class WithoutTextNote {
 public:
  // Notes the document at `url`, saved without text for `reason`.
  void add(std::string_view url, std::string_view reason);
  // "" when none was noted, else " {k} saved without text: {url} ({reason});
  // ...." as HTML, every value escaped.
  std::string html() const;

 private:
  int count_ = 0;
  std::string listed_;
};

}  // namespace moorlet
