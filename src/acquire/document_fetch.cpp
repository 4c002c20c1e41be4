// The program's PageFetch (see document_fetch.h).
#include "acquire/document_fetch.h"

#include <charconv>
#include <string>

#include "storage/settings.h"

namespace moorlet {

std::optional<std::size_t> document_mib(std::string_view text) {
  std::size_t mib = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
  if (error != std::errc() || end != text.data() + text.size() || mib < MIN_DOCUMENT_MIB || mib > MAX_DOCUMENT_MIB) {
    return std::nullopt;
  }
  return mib;
}

std::size_t largest_document() {
  const std::optional<std::size_t> mib = document_mib(get_setting(MAX_DOCUMENT_SETTING));
  return mib ? *mib << 20 : DEFAULT_MAX_DOCUMENT;
}

PageFetch document_fetch(DocumentOptions options) {
  return [options = std::move(options)](std::string_view url) {
    DocumentOptions now = options;
    now.max_document = largest_document();
    return fetch_document(url, system_resolve, now);
  };
}

}  // namespace moorlet
