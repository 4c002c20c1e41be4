// The note of documents saved without text (see without_text_note.h).
#include "web/kit/without_text_note.h"

#include "base/escape.h"

namespace moorlet {

void WithoutTextNote::add(std::string_view url, std::string_view reason) {
  ++count_;
  listed_ += (count_ > 1 ? "; " : " ") + esc(url) + " (" + esc(reason) + ")";
}

std::string WithoutTextNote::html() const {
  if (count_ == 0) return "";
  return " " + std::to_string(count_) + " saved without text:" + listed_ + ".";
}

}  // namespace moorlet
